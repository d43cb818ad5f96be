// Runs a task that never suspends (the crypto service's, for one) to its end
// on the calling thread, without a loop: for code timed or fuzzed in a tight
// loop, where a main loop per call would be most of the cost.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "app/runtime/task.h"

namespace brevina::test {

namespace detail {

struct StartedAtOnce {
    struct promise_type {
        StartedAtOnce get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
};

template <typename T>
StartedAtOnce drive(Task<T> task, std::optional<T>* value, std::exception_ptr* error) {
    try {
        value->emplace(co_await std::move(task));
    } catch (...) {
        *error = std::current_exception();
    }
}

inline Task<bool> finished(Task<void> task) {
    co_await std::move(task);
    co_return true;
}

}  // namespace detail

// The task's value, or its error rethrown; std::logic_error when it suspended.
template <typename T>
T runNow(Task<T> task) {
    if constexpr (std::is_void_v<T>) {
        runNow(detail::finished(std::move(task)));
    } else {
        std::optional<T> value;
        std::exception_ptr error;
        detail::drive(std::move(task), &value, &error);
        if (error) std::rethrow_exception(error);
        if (!value) throw std::logic_error("the task suspended");
        return std::move(*value);
    }
}

}  // namespace brevina::test
