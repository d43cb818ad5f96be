// gioAsync: the one adapter from GIO's *_async / *_finish pairs to co_await.
//
//   auto stream = co_await gioAsync(
//       [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
//           soup_session_send_async(session, msg, G_PRIORITY_DEFAULT, c, cb, data);
//       },
//       [](GObject* source, GAsyncResult* result, GError** error) {
//           return adoptGObject(soup_session_send_finish(SOUP_SESSION(source), result, error));
//       });
//
// The start function gets a fresh GCancellable. The finish function runs in the
// completion callback; a GError it sets is rethrown as GioError. If the awaiting
// coroutine is destroyed first, the call is cancelled and its late result is
// finished and dropped (so finish should return an owning type).
//
// The start and finish closures may capture only pointers, references and
// other trivially destructible values: g++ 12 destroys a lambda written inside
// a co_await expression twice, which a capture that needs destroying does not
// survive. The check below turns that into a compile error.
#pragma once

#include <gio/gio.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/runtime/gio_error.h"
#include "app/runtime/gobject_ptr.h"

namespace brevina {

template <typename Start, typename Finish>
class [[nodiscard]] GioCall {
public:
    using Result = std::invoke_result_t<Finish, GObject*, GAsyncResult*, GError**>;

    GioCall(Start start, Finish finish) : m_start(std::move(start)), m_state(std::make_shared<State>(std::move(finish))) {}
    GioCall(GioCall&&) noexcept = default;
    GioCall(const GioCall&) = delete;
    ~GioCall() {
        if (m_state && m_state->started && !m_state->completed) {
            m_state->abandoned = true;
            g_cancellable_cancel(m_state->cancellable.get());
        }
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
        m_state->waiter = waiter;
        m_state->started = true;
        auto* holder = new std::shared_ptr<State>(m_state);
        m_start(m_state->cancellable.get(), &GioCall::onReady, holder);
    }
    Result await_resume() {
        if (m_state->error) throw GioError::fromGError(std::exchange(m_state->error, nullptr));
        return std::move(*m_state->result);
    }

private:
    struct State {
        explicit State(Finish f) : finish(std::move(f)), cancellable(adoptGObject(g_cancellable_new())) {}
        ~State() {
            if (error) g_error_free(error);
        }
        Finish finish;
        GObjectPtr<GCancellable> cancellable;
        std::coroutine_handle<> waiter;
        std::optional<Result> result;
        GError* error = nullptr;
        bool started = false;
        bool completed = false;
        bool abandoned = false;
    };

    static void onReady(GObject* source, GAsyncResult* asyncResult, gpointer data) {
        auto* holder = static_cast<std::shared_ptr<State>*>(data);
        std::shared_ptr<State> state = std::move(*holder);
        delete holder;
        GError* error = nullptr;
        std::optional<Result> result(state->finish(source, asyncResult, &error));
        state->completed = true;
        if (state->abandoned) {
            if (error) g_error_free(error);
            return;
        }
        state->result = std::move(result);
        state->error = error;
        state->waiter.resume();
    }

    Start m_start;
    std::shared_ptr<State> m_state;
};

template <typename Start, typename Finish>
[[nodiscard]] GioCall<Start, Finish> gioAsync(Start start, Finish finish) {
    static_assert(std::is_trivially_destructible_v<Start> && std::is_trivially_destructible_v<Finish>,
                  "gioAsync closures may capture only pointers and references (see above)");
    return GioCall<Start, Finish>(std::move(start), std::move(finish));
}

}  // namespace brevina
