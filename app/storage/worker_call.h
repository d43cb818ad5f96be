// runOnWorkerThread: the contract of runOnWorker (app/core/worker.h), written so
// that g++ 12 compiles it correctly.
//
// g++ 12.2 destroys a closure object twice when the closure is a temporary of a
// co_await expression (and an awaiter holding closures, like GioCall, with it).
// runOnWorker awaits `gioAsync([box] ...)` directly, so the work box loses one
// reference too many and is freed while the worker still uses it. Here the
// awaiter is a named local. Callers must do the same with their work closure:
//
//     auto work = [path] { return readFileIfExistsNow(path); };
//     auto content = co_await runOnWorkerThread(std::move(work));
//
// Once runOnWorker is fixed the same way, this header can go.
#pragma once

#include "app/core/worker.h"

namespace brevina {

template <typename F, typename T = std::invoke_result_t<F>>
[[nodiscard]] Task<T> runOnWorkerThread(F fn) {
    using Box = detail::WorkBox<T>;
    auto box = std::make_shared<Box>();
    box->work = std::move(fn);
    auto call = gioAsync(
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
    co_await call;
    if (box->error) std::rethrow_exception(box->error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*box->value);
}

}  // namespace brevina
