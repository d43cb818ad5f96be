// runOnWorker: runs a closure on GLib's worker threads and brings its value (or
// its exception) back to the loop. The closure must own everything it touches:
// it never sees loop-owned state. If the awaiting coroutine goes away, the work
// still finishes on its thread and its result is dropped.
//
// Pass the closure as a named variable: it is moved into the worker.
//
//     auto work = [path] { return readFileIfExistsNow(path); };
//     auto content = co_await runOnWorker(work);
//
// g++ 12 destroys a capturing lambda that is written inside a co_await
// expression twice, so a closure with captures that need destroying (strings,
// paths, shared pointers) is refused at compile time unless it is named.
#pragma once

#include <gio/gio.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/logging/thread_handoff.h"
#include "app/runtime/gio_awaiter.h"
#include "app/runtime/task.h"

namespace brevina {

namespace detail {
template <typename F, typename T>
struct WorkBox {
    explicit WorkBox(F&& f) : work(std::move(f)) {}
    F work;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;

    void run() {
        try {
            if constexpr (std::is_void_v<T>) {
                work();
                value = true;
            } else {
                value.emplace(work());
            }
        } catch (...) {
            error = std::current_exception();
        }
    }
};
}  // namespace detail

template <typename F, typename Work = std::remove_cvref_t<F>, typename T = std::invoke_result_t<Work&>>
[[nodiscard]] Task<T> runOnWorker(F&& work) {
    static_assert(std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<Work>,
                  "name the closure and pass the variable: g++ 12 destroys a capturing lambda inside a "
                  "co_await expression twice");
    using Box = detail::WorkBox<Work, T>;
    // Moved from a named closure: the worker owns the captures from here on.
    auto box = std::make_shared<Box>(static_cast<Work&&>(work));
    std::shared_ptr<Box>* owner = &box;
    co_await gioAsync(
        [owner](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
            GTask* task = g_task_new(nullptr, cancellable, callback, data);
            g_task_set_check_cancellable(task, FALSE);
            auto* shared = new std::shared_ptr<Box>(*owner);
            handOff(shared);
            // Freed wherever GTask ends, after the worker has run: when the
            // awaiting coroutine was dropped, this may be the box's last owner.
            g_task_set_task_data(task, shared, [](gpointer p) {
                auto* last = static_cast<std::shared_ptr<Box>*>(p);
                takeOver(last->get());
                delete last;
            });
            g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer taskData, GCancellable*) {
                takeOver(taskData);
                Box* box = static_cast<std::shared_ptr<Box>*>(taskData)->get();
                box->run();
                handOff(box);
                g_task_return_boolean(t, TRUE);
            });
            g_object_unref(task);
        },
        [](GObject*, GAsyncResult* result, GError** error) {
            return g_task_propagate_boolean(G_TASK(result), error) != FALSE;
        });
    takeOver(box.get());
    // Taken out of the box: the box may be freed on the worker's thread, and
    // the exception must not be freed there while this thread still reads it.
    if (box->error) std::rethrow_exception(std::exchange(box->error, nullptr));
    if constexpr (!std::is_void_v<T>) co_return std::move(*box->value);
}

}  // namespace brevina
