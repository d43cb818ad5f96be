// ObservableWait: resumes the awaiting coroutine once an Observable's value
// is one that `done` accepts (at once when it already is), or when the wait
// limit passes, whichever comes first. The limit runs on the current clock.
#pragma once

#include <coroutine>
#include <functional>
#include <utility>

#include "app/runtime/clock.h"
#include "app/runtime/observable.h"

namespace brevina {

template <typename T>
class ObservableWait {
public:
    ObservableWait(Observable<T>& value, std::function<bool(const T&)> done, Millis limit)
        : m_value(value), m_done(std::move(done)), m_limit(limit) {}

    bool await_ready() const { return m_done(m_value.get()); }
    void await_suspend(std::coroutine_handle<> waiter) {
        m_waiter = waiter;
        m_subscription = m_value.observe([this](const T& value) {
            if (m_done(value)) finish();
        });
        m_timer = Timer(m_limit, [this] { finish(); });
    }
    void await_resume() {
        m_subscription.reset();
        m_timer.cancel();
    }

private:
    void finish() {
        if (m_finished) return;
        m_finished = true;
        m_waiter.resume();
    }

    Observable<T>& m_value;
    std::function<bool(const T&)> m_done;
    Millis m_limit;
    std::coroutine_handle<> m_waiter;
    Subscription m_subscription;
    Timer m_timer;
    bool m_finished = false;
};

}  // namespace brevina
