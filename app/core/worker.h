// runOnWorker: runs a function on GLib's worker threads and brings its value (or
// its exception) back to the loop. The function must own everything it touches:
// it never sees loop-owned state. If the awaiting coroutine goes away, the work
// still finishes on its thread and its result is dropped.
#pragma once

#include <gio/gio.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/core/gio_awaiter.h"
#include "app/core/task.h"

namespace brevina {

namespace detail {
template <typename T>
struct WorkBox {
    std::function<T()> work;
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

template <typename F, typename T = std::invoke_result_t<F>>
[[nodiscard]] Task<T> runOnWorker(F fn) {
    using Box = detail::WorkBox<T>;
    auto box = std::make_shared<Box>();
    box->work = std::move(fn);
    co_await gioAsync(
        [box](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
            GTask* task = g_task_new(nullptr, cancellable, callback, data);
            g_task_set_check_cancellable(task, FALSE);
            g_task_set_task_data(task, new std::shared_ptr<Box>(box),
                                 [](gpointer p) { delete static_cast<std::shared_ptr<Box>*>(p); });
            g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer taskData, GCancellable*) {
                (*static_cast<std::shared_ptr<Box>*>(taskData))->run();
                g_task_return_boolean(t, TRUE);
            });
            g_object_unref(task);
        },
        [](GObject*, GAsyncResult* result, GError** error) {
            return g_task_propagate_boolean(G_TASK(result), error) != FALSE;
        });
    if (box->error) std::rethrow_exception(box->error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*box->value);
}

}  // namespace brevina
