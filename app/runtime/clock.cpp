/*
 * Supplies wall time, monotonic time and one-shot timers, either from the system clocks and GLib
 * timeout sources or from a time that is moved by hand. Clock::current() chooses between the two
 * at each call. Both clocks keep pending timers in a table guarded by a mutex, and a timer leaves
 * the table before its callback runs with the mutex released, so the callback may itself start or
 * cancel timers. Timer ties one table entry to an object's lifetime, sharing a flag with the
 * callback that records whether it fired.
 */
#include "app/runtime/clock.h"

#include <glib.h>

#include <atomic>
#include <utility>

#include "app/logging/logger.h"

namespace brevina {

namespace {
RealClock& realClock() {
    // Never deleted, so it outlives static objects whose destructors may still cancel a timer at
    // exit.
    static auto* clock = new RealClock();
    return *clock;
}
// Read from every thread; a test installs its clock before it starts any.
std::atomic<Clock*> installedClock = nullptr;
}  // namespace

Clock& Clock::current() {
    // Pairs with the release store in install(): a thread that sees the pointer also sees the
    // clock it points to fully built.
    Clock* installed = installedClock.load(std::memory_order_acquire);
    return installed ? *installed : realClock();
}
void Clock::install(Clock* clock) {
    installedClock.store(clock, std::memory_order_release);
    Logger::setTimeSource(clock ? +[] { return Clock::current().now(); } : nullptr);
}
Clock& Clock::real() { return realClock(); }

// ---- RealClock ----

struct RealClock::Pending {
    RealClock* clock;
    TimerId id;
    std::function<void()> fn;
};

RealClock::~RealClock() {
    const std::lock_guard lock(m_mutex);
    for (auto& [id, source] : m_sources) {
        g_source_destroy(source);
        g_source_unref(source);
    }
}

WallTime RealClock::now() const { return std::chrono::system_clock::now(); }
std::chrono::steady_clock::time_point RealClock::monotonicNow() const { return std::chrono::steady_clock::now(); }

Clock::TimerId RealClock::startTimer(Millis delay, std::function<void()> fn) {
    // A negative delay becomes 0, since the cast to guint would turn -1 into 4294967295 ms, about
    // 49 days.
    GSource* source = g_timeout_source_new(static_cast<guint>(delay.count() < 0 ? 0 : delay.count()));
    TimerId id = 0;
    {
        const std::lock_guard lock(m_mutex);
        id = m_nextId++;
        m_sources.emplace(id, source);  // the table keeps the reference that new gave
    }
    // The source owns the Pending: GLib runs the delete function when the source is destroyed,
    // whether the timer fired or was cancelled.
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Pending*>(data);
            // Cancelled on this thread between dispatch and now: take() finds nothing.
            GSource* own = p->clock->take(p->id);
            if (!own) return G_SOURCE_REMOVE;
            g_source_unref(own);
            auto fn = std::move(p->fn);
            fn();
            return G_SOURCE_REMOVE;
        },
        new Pending{this, id, std::move(fn)}, [](gpointer data) { delete static_cast<Pending*>(data); });
    // The starting thread's context: the timer fires on the thread that started it.
    GMainContext* context = g_main_context_ref_thread_default();
    // From here the source can fire, so its table entry and callback must already be in place.
    g_source_attach(source, context);
    g_main_context_unref(context);
    return id;
}

// Finding and erasing under one lock lets either the firing or the cancelling side have the
// source, not both; whoever gets it must drop the table's reference.
GSource* RealClock::take(TimerId id) {
    const std::lock_guard lock(m_mutex);
    auto it = m_sources.find(id);
    if (it == m_sources.end()) return nullptr;
    GSource* source = it->second;
    m_sources.erase(it);
    return source;
}

void RealClock::cancelTimer(TimerId id) {
    GSource* source = take(id);
    if (!source) return;
#ifndef NDEBUG
    // A timer is cancelled on the thread it fires on; elsewhere its callback
    // could be running at this very moment.
    GMainContext* here = g_main_context_ref_thread_default();
    g_assert(g_source_get_context(source) == here);
    g_main_context_unref(here);
#endif
    g_source_destroy(source);
    g_source_unref(source);
}

std::size_t RealClock::pendingTimers() const {
    const std::lock_guard lock(m_mutex);
    return m_sources.size();
}

// ---- VirtualClock ----

VirtualClock::VirtualClock(WallTime start) : m_now(start) {}

WallTime VirtualClock::now() const {
    const std::lock_guard lock(m_mutex);
    return m_now;
}

std::chrono::steady_clock::time_point VirtualClock::monotonicNow() const {
    const std::lock_guard lock(m_mutex);
    return m_monotonic;
}

// Leaves monotonic time alone, and due times are measured on that, so no timer fires or shifts.
void VirtualClock::setWallTime(WallTime t) {
    const std::lock_guard lock(m_mutex);
    m_now = t;
}

std::size_t VirtualClock::pendingTimers() const {
    const std::lock_guard lock(m_mutex);
    return m_timers.size();
}

Clock::TimerId VirtualClock::startTimer(Millis delay, std::function<void()> fn) {
    const std::lock_guard lock(m_mutex);
    TimerId id = m_nextId++;
    m_timers.emplace(id, Entry{m_monotonic + delay, std::move(fn)});
    return id;
}

void VirtualClock::cancelTimer(TimerId id) {
    const std::lock_guard lock(m_mutex);
    m_timers.erase(id);
}

void VirtualClock::advance(Millis by) {
    std::unique_lock lock(m_mutex);
    // Fixed before any callback runs. With advance(100), a timer due at 30 that starts another of
    // 50 ms fires at 30 and the new one at 80; one due at 130 stays pending.
    const auto target = m_monotonic + by;
    for (;;) {
        // Earliest due timer; ties fire in the order they were started.
        auto next = m_timers.end();
        // Searched afresh each round because a callback may change the table. Ids ascend, so the
        // strict comparison keeps the earlier started of two equal due times.
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
            if (it->second.due <= target && (next == m_timers.end() || it->second.due < next->second.due)) next = it;
        if (next == m_timers.end()) break;
        // Both times step to the due moment first, so the callback reads the time it was due.
        m_now += std::chrono::duration_cast<WallTime::duration>(next->second.due - m_monotonic);
        m_monotonic = next->second.due;
        auto fn = std::move(next->second.fn);
        m_timers.erase(next);
        // The timer may start or cancel timers, or read the time.
        lock.unlock();
        fn();
        lock.lock();
    }
    // Adds only the rest of the way, so a wall time set by a callback is kept as the new base.
    m_now += std::chrono::duration_cast<WallTime::duration>(target - m_monotonic);
    m_monotonic = target;
}

// ---- Timer ----

Timer::Timer(Millis delay, std::function<void()> fn) : Timer(Clock::current(), delay, std::move(fn)) {}

Timer::Timer(Clock& clock, Millis delay, std::function<void()> fn)
    : m_clock(&clock), m_state(std::make_shared<bool>(false)) {
    // Weak, so that once the Timer is cancelled or gone the lock fails and fn is not called.
    std::weak_ptr<bool> state = m_state;
    m_id = m_clock->startTimer(delay, [state, fn = std::move(fn)] {
        auto fired = state.lock();
        if (!fired) return;
        *fired = true;
        // With the flag already set, fn may cancel or destroy its own Timer without reaching the
        // clock.
        fn();
    });
}

// The callback knows the shared flag, not the Timer's address, so a pending timer can be moved.
Timer::Timer(Timer&& other) noexcept
    : m_clock(std::exchange(other.m_clock, nullptr)), m_id(other.m_id), m_state(std::move(other.m_state)) {}

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        cancel();
        m_clock = std::exchange(other.m_clock, nullptr);
        m_id = other.m_id;
        m_state = std::move(other.m_state);
    }
    return *this;
}

void Timer::cancel() {
    if (m_state && !*m_state && m_clock) m_clock->cancelTimer(m_id);
    m_state.reset();
    m_clock = nullptr;
}

}  // namespace brevina
