// Test helpers for running coroutines on the GLib loop.
#pragma once

#include <glib.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "app/runtime/async_scope.h"
#include "app/runtime/task.h"

namespace brevina::test {

// Runs `task` to completion on the default main context and returns its value
// (or rethrows its error). Fails with std::runtime_error after `limit` of real time.
template <typename T>
T runTask(Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
    auto body = [&]() -> Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                value = true;
            } else {
                value.emplace(co_await std::move(task));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        g_main_loop_quit(loop);
    };
    bool timedOut = false;
    struct Guard {
        GMainLoop* loop;
        bool* timedOut;
    };
    guint guard = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
        [](gpointer data) -> gboolean {
            auto* g = static_cast<Guard*>(data);
            *g->timedOut = true;
            g_main_loop_quit(g->loop);
            return G_SOURCE_REMOVE;
        },
        new Guard{loop, &timedOut}, [](gpointer data) { delete static_cast<Guard*>(data); });
    {
        AsyncScope scope(nullptr);
        scope.spawn(body());
        if (!done) g_main_loop_run(loop);
    }
    if (!timedOut) g_source_remove(guard);
    g_main_loop_unref(loop);
    if (!done) throw std::runtime_error("task did not finish in time");
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}

// Iterates the default main context until `condition` holds or `limit` passes.
bool runLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace brevina::test
