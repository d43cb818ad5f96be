/*
 * Tracks open connections through slots that enter the list when constructed and leave it when
 * destroyed. Closing one here only shuts its socket down; the slot stays listed until its owner
 * ends. Deadlines are stored in the slots, and a single timer scans them all when it fires, then
 * is set again for the earliest one left.
 */
#include "app/http/connection_table.h"

#include <algorithm>
#include <string>

namespace brevina {

namespace {
std::string seconds(std::chrono::milliseconds limit) {
    const auto millis = limit.count();
    // Whole seconds read as such, anything else in milliseconds: 10000 gives "10 s", 1500 gives
    // "1500 ms".
    return millis % 1000 == 0 ? std::to_string(millis / 1000) + " s" : std::to_string(millis) + " ms";
}
}  // namespace

ConnectionTable::ConnectionTable(const ConnectionLimits& limits)
    : m_limits(limits),
      m_closedIdle(LogTag::fileServer,
                   "Closed the oldest idle connection: " + std::to_string(limits.cap) + " connections are open"),
      m_refused(LogTag::fileServer, "Refused a connection: " + std::to_string(limits.cap) + " connections are busy"),
      m_lateHandshake(LogTag::fileServer, "Closed a connection: no TLS handshake within " + seconds(limits.handshake)),
      m_lateHead(LogTag::fileServer, "Closed a connection: no whole request head within " + seconds(limits.head)),
      m_idleTimeout(LogTag::fileServer, "Closed a connection: idle between requests for " + seconds(limits.idle),
                    LogLevel::info) {}

void ConnectionTable::noteLate(Late step) {
    switch (step) {
    case Late::handshake: return m_lateHandshake.note();
    case Late::head: return m_lateHead.note();
    case Late::idle: return m_idleTimeout.note();
    }
}

bool ConnectionTable::admit() {
    if (m_slots.size() < m_limits.cap) return true;
    // Slots are appended as connections open, so the first idle one found is the one open longest,
    // not the one idle longest.
    for (Slot* slot : m_slots) {
        if (!slot->m_idle) continue;
        // Its coroutine sees the end of the stream and leaves the table itself.
        g_socket_shutdown(slot->m_socket, TRUE, TRUE, nullptr);
        slot->m_idle = false;  // closing: not a candidate again
        m_closedIdle.note();
        return true;
    }
    m_refused.note();
    return false;
}

void ConnectionTable::wakeBy(TimePoint due) {
    // A timer already due sooner is kept. With a head deadline at 10 s replaced at 2 s by an idle
    // one at 62 s, it still fires at 10 s, finds nothing late and is set for 62 s.
    if (m_timerDue && *m_timerDue <= due) return;
    m_timerDue = due;
    // Rounded up, so that the timer does not fire just before the deadline and find nothing late:
    // 9.4 ms left becomes 10 ms.
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::real().monotonicNow());
    m_timer = Timer(Clock::real(), std::max(delay, std::chrono::milliseconds(0)), [this] { closeLateConnections(); });
}

void ConnectionTable::closeLateConnections() {
    // Cleared first, or the wakeBy call below would take the timer that just fired for one still
    // pending.
    m_timerDue.reset();
    const TimePoint now = Clock::real().monotonicNow();
    std::optional<TimePoint> next;
    for (Slot* slot : m_slots) {
        if (!slot->m_due) continue;
        if (*slot->m_due <= now) {
            // Dropped so that a slot still listed at the next scan is not logged and shut down
            // again.
            slot->m_due.reset();
            noteLate(slot->m_step);
            // Its coroutine sees the end of the stream and leaves the table itself.
            g_socket_shutdown(slot->m_socket, TRUE, TRUE, nullptr);
        } else if (!next || *slot->m_due < *next) {
            next = slot->m_due;
        }
    }
    if (next) wakeBy(*next);
}

void ConnectionTable::Slot::setDeadline(Late step) {
    std::chrono::milliseconds limit = m_table.m_limits.idle;
    if (step == Late::handshake) limit = m_table.m_limits.handshake;
    if (step == Late::head) limit = m_table.m_limits.head;
    m_step = step;
    m_due = Clock::real().monotonicNow() + limit;
    m_table.wakeBy(*m_due);
}

// The table keeps this slot's address, and the list iterator stays valid while other slots come
// and go, so the destructor can erase it without a search.
ConnectionTable::Slot::Slot(ConnectionTable& table, GSocket* socket)
    : m_table(table), m_socket(socket), m_position(table.m_slots.insert(table.m_slots.end(), this)) {}

ConnectionTable::Slot::~Slot() { m_table.m_slots.erase(m_position); }

}  // namespace brevina
