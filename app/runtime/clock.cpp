#include "app/runtime/clock.h"

#include <glib.h>

#include <utility>

#include "app/logging/logger.h"

namespace brevina {

namespace {
RealClock& realClock() {
    static auto* clock = new RealClock();
    return *clock;
}
Clock* installedClock = nullptr;
}  // namespace

Clock& Clock::current() { return installedClock ? *installedClock : realClock(); }
void Clock::install(Clock* clock) {
    installedClock = clock;
    Logger::setTimeSource(clock ? +[] { return Clock::current().now(); } : nullptr);
}
Clock& Clock::real() { return realClock(); }

// ---- RealClock ----

struct RealClock::Pending {
    RealClock* clock;
    TimerId id;
    std::function<void()> fn;
};

WallTime RealClock::now() const { return std::chrono::system_clock::now(); }
std::chrono::steady_clock::time_point RealClock::monotonicNow() const { return std::chrono::steady_clock::now(); }

Clock::TimerId RealClock::startTimer(Millis delay, std::function<void()> fn) {
    TimerId id = m_nextId++;
    auto* pending = new Pending{this, id, std::move(fn)};
    unsigned source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count() < 0 ? 0 : delay.count()),
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Pending*>(data);
            p->clock->m_sources.erase(p->id);
            auto fn = std::move(p->fn);
            fn();
            return G_SOURCE_REMOVE;
        },
        pending, [](gpointer data) { delete static_cast<Pending*>(data); });
    m_sources[id] = source;
    return id;
}

void RealClock::cancelTimer(TimerId id) {
    auto it = m_sources.find(id);
    if (it == m_sources.end()) return;
    unsigned source = it->second;
    m_sources.erase(it);
    g_source_remove(source);
}

// ---- VirtualClock ----

VirtualClock::VirtualClock(WallTime start) : m_now(start) {}

Clock::TimerId VirtualClock::startTimer(Millis delay, std::function<void()> fn) {
    TimerId id = m_nextId++;
    m_timers.emplace(id, Entry{m_monotonic + delay, std::move(fn)});
    return id;
}

void VirtualClock::cancelTimer(TimerId id) { m_timers.erase(id); }

void VirtualClock::advance(Millis by) {
    const auto target = m_monotonic + by;
    for (;;) {
        // Earliest due timer; ties fire in the order they were started.
        auto next = m_timers.end();
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
            if (it->second.due <= target && (next == m_timers.end() || it->second.due < next->second.due)) next = it;
        if (next == m_timers.end()) break;
        m_now += std::chrono::duration_cast<WallTime::duration>(next->second.due - m_monotonic);
        m_monotonic = next->second.due;
        auto fn = std::move(next->second.fn);
        m_timers.erase(next);
        fn();
    }
    m_now += std::chrono::duration_cast<WallTime::duration>(target - m_monotonic);
    m_monotonic = target;
}

// ---- Timer ----

Timer::Timer(Millis delay, std::function<void()> fn) : Timer(Clock::current(), delay, std::move(fn)) {}

Timer::Timer(Clock& clock, Millis delay, std::function<void()> fn)
    : m_clock(&clock), m_state(std::make_shared<bool>(false)) {
    std::weak_ptr<bool> state = m_state;
    m_id = m_clock->startTimer(delay, [state, fn = std::move(fn)] {
        auto fired = state.lock();
        if (!fired) return;
        *fired = true;
        fn();
    });
}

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
