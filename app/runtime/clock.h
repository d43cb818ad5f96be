// Clock: the one source of time and timers. The real clock runs timers on the
// GLib loop; tests install a VirtualClock and move time forward by hand, so
// timers of seconds or minutes are tested without waiting.
//
// Threads: a timer belongs to the thread that starts it. The real clock puts
// it on that thread's thread-default main context (the global default one on
// the main thread, the server's own context on the server thread), so it fires
// on that thread; it must be cancelled on that thread too (a debug build
// asserts this). The real clock's bookkeeping is locked, so any thread may
// start and cancel its own timers at any time. The virtual clock's time and
// bookkeeping are locked too (the file server's thread reads the time while a
// test moves it); its timers fire on the thread that calls advance().
#pragma once

#include <glib.h>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "app/logging/wall_time.h"
#include "app/runtime/task.h"

namespace brevina {

using Millis = std::chrono::milliseconds;

class Clock {
public:
    using TimerId = std::uint64_t;

    virtual ~Clock() = default;
    // Wall-clock time (for timestamps and dates).
    virtual WallTime now() const = 0;
    // Monotonic time (for measuring intervals).
    virtual std::chrono::steady_clock::time_point monotonicNow() const = 0;
    // Calls `fn` once after `delay` on the loop; returns an id for cancelTimer.
    virtual TimerId startTimer(Millis delay, std::function<void()> fn) = 0;
    // Cancels a pending timer; a timer that fired or was cancelled is ignored.
    virtual void cancelTimer(TimerId id) = 0;

    // The clock in force: the real one unless a test installed another.
    static Clock& current();
    // The real clock, whatever is installed: for network time-outs, which follow real time.
    static Clock& real();
    // Installs `clock` (nullptr restores the real clock); the caller keeps it
    // alive. Log lines are stamped with the installed clock's time.
    static void install(Clock* clock);
};

// Real time and GLib timeout sources on the starting thread's thread-default
// main context. Safe to use from any thread (see above).
class RealClock final : public Clock {
public:
    RealClock() = default;
    RealClock(const RealClock&) = delete;
    RealClock& operator=(const RealClock&) = delete;
    ~RealClock() override;

    WallTime now() const override;
    std::chrono::steady_clock::time_point monotonicNow() const override;
    TimerId startTimer(Millis delay, std::function<void()> fn) override;
    void cancelTimer(TimerId id) override;
    // Timers started and neither fired nor cancelled, on every thread.
    std::size_t pendingTimers() const;

private:
    struct Pending;
    // Takes the timer's source out of the table; null when it fired or was cancelled.
    GSource* take(TimerId id);

    mutable std::mutex m_mutex;
    std::map<TimerId, GSource*> m_sources;  // each holds a reference; guarded by m_mutex
    TimerId m_nextId = 1;                   // guarded by m_mutex
};

// Time that moves only when a test says so. Timers fire, in order, during advance().
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(WallTime start = WallTime{std::chrono::hours(24 * 365 * 56)});
    WallTime now() const override;
    std::chrono::steady_clock::time_point monotonicNow() const override;
    TimerId startTimer(Millis delay, std::function<void()> fn) override;
    void cancelTimer(TimerId id) override;

    void advance(Millis by);
    void setWallTime(WallTime t);
    std::size_t pendingTimers() const;

private:
    struct Entry {
        std::chrono::steady_clock::time_point due;
        std::function<void()> fn;
    };
    mutable std::mutex m_mutex;  // guards every member below; never held while a timer runs
    WallTime m_now;
    std::chrono::steady_clock::time_point m_monotonic{};
    std::map<TimerId, Entry> m_timers;
    TimerId m_nextId = 1;
};

// A one-shot timer on the current clock that is cancelled when it goes away.
class Timer {
public:
    Timer() = default;
    Timer(Millis delay, std::function<void()> fn);
    Timer(Clock& clock, Millis delay, std::function<void()> fn);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    Timer(Timer&& other) noexcept;
    Timer& operator=(Timer&& other) noexcept;
    ~Timer() { cancel(); }

    void cancel();
    bool pending() const { return m_state && !*m_state; }

private:
    Clock* m_clock = nullptr;
    Clock::TimerId m_id = 0;
    std::shared_ptr<bool> m_state;  // true once fired
};

// Suspends the awaiting coroutine for `delay` on the current clock; destroying the
// awaiting coroutine cancels the timer.
class [[nodiscard]] Delay {
public:
    explicit Delay(Millis delay) : m_delay(delay) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
        m_timer = Timer(m_delay, [waiter] { waiter.resume(); });
    }
    void await_resume() const noexcept {}

private:
    Millis m_delay;
    Timer m_timer;
};

inline Delay delay(Millis d) { return Delay(d); }

}  // namespace brevina
