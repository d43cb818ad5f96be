// whenAll: runs several tasks side by side and waits until every one has
// finished, also when some fail. The results come back in the order of the
// tasks; if any failed, the first failure (in task order) is rethrown after all
// have finished.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <vector>

#include "app/runtime/async_scope.h"
#include "app/runtime/task.h"

namespace brevina {

namespace detail {

struct WhenAllCounter {
    std::size_t remaining = 0;
    std::coroutine_handle<> waiter;
};

// Awaited by each child at its end: the last child hands control to the waiter
// and stays suspended; the owning scope destroys its frame afterwards.
struct ResumeWaiterIfLast {
    WhenAllCounter* counter;
    bool await_ready() noexcept { return --counter->remaining != 0 || !counter->waiter; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<>) noexcept { return counter->waiter; }
    void await_resume() const noexcept {}
};

struct WaitForAll {
    WhenAllCounter* counter;
    bool await_ready() const noexcept { return counter->remaining == 0; }
    void await_suspend(std::coroutine_handle<> h) noexcept { counter->waiter = h; }
    void await_resume() const noexcept {}
};

template <typename T>
Task<void> runChild(Task<T> task, std::optional<T>* slot, std::exception_ptr* error, WhenAllCounter* counter) {
    try {
        slot->emplace(co_await std::move(task));
    } catch (...) {
        *error = std::current_exception();
    }
    co_await ResumeWaiterIfLast{counter};
}

inline Task<void> runChild(Task<void> task, std::exception_ptr* error, WhenAllCounter* counter) {
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    co_await ResumeWaiterIfLast{counter};
}

inline void rethrowFirst(const std::vector<std::exception_ptr>& errors) {
    for (const auto& e : errors)
        if (e) std::rethrow_exception(e);
}

}  // namespace detail

template <typename T>
[[nodiscard]] Task<std::vector<T>> whenAll(std::vector<Task<T>> tasks) {
    detail::WhenAllCounter counter{tasks.size(), {}};
    std::vector<std::optional<T>> slots(tasks.size());
    std::vector<std::exception_ptr> errors(tasks.size());
    {
        AsyncScope children(nullptr);
        for (std::size_t i = 0; i < tasks.size(); ++i)
            children.spawn(detail::runChild(std::move(tasks[i]), &slots[i], &errors[i], &counter));
        co_await detail::WaitForAll{&counter};
    }
    detail::rethrowFirst(errors);
    std::vector<T> results;
    results.reserve(slots.size());
    for (auto& slot : slots) results.push_back(std::move(*slot));
    co_return results;
}

[[nodiscard]] inline Task<void> whenAll(std::vector<Task<void>> tasks) {
    detail::WhenAllCounter counter{tasks.size(), {}};
    std::vector<std::exception_ptr> errors(tasks.size());
    {
        AsyncScope children(nullptr);
        for (std::size_t i = 0; i < tasks.size(); ++i)
            children.spawn(detail::runChild(std::move(tasks[i]), &errors[i], &counter));
        co_await detail::WaitForAll{&counter};
    }
    detail::rethrowFirst(errors);
}

template <typename... Tasks>
[[nodiscard]] Task<void> whenAll(Task<void> first, Tasks... rest) {
    std::vector<Task<void>> tasks;
    tasks.push_back(std::move(first));
    (tasks.push_back(std::move(rest)), ...);
    co_await whenAll(std::move(tasks));
}

}  // namespace brevina
