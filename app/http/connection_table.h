// ConnectionTable: the open connections of one HTTP server, oldest first, so
// that the connection cap can close the oldest idle one to make room.
//
// A connection is idle while it waits for the client (its handshake, its
// next request head); it is busy from a whole head to the end of its answer.
//
// The table also keeps each connection's deadline for the client's current
// step, and closes the late ones. One timer serves them all, set for the
// earliest deadline: setting a deadline is a field's update, not a timer
// made and dropped for every request.
// Belongs to the server's thread, like the server.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <optional>

#include "app/http/connection_limits.h"
#include "app/http/repeated_log_line.h"
#include "app/runtime/clock.h"

namespace brevina {

class ConnectionTable {
public:
    class Slot;

    explicit ConnectionTable(const ConnectionLimits& limits);
    ConnectionTable(const ConnectionTable&) = delete;
    ConnectionTable& operator=(const ConnectionTable&) = delete;

    // Whether a new connection may open: true when there is room, or when the
    // oldest idle connection was closed to make some; false (the caller closes
    // the new one) when every open connection is busy.
    bool admit();

    // The client's steps, each with its limit.
    enum class Late { handshake, head, idle };

    std::size_t size() const { return m_slots.size(); }
    const ConnectionLimits& limits() const { return m_limits; }

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    friend class Slot;
    void noteLate(Late step);
    // Makes sure the timer fires by `due`.
    void wakeBy(TimePoint due);
    // Closes every connection past its deadline; sets the timer for the next.
    void closeLateConnections();

    ConnectionLimits m_limits;
    std::list<Slot*> m_slots;  // in the order they opened
    Timer m_timer;
    std::optional<TimePoint> m_timerDue;
    RepeatedLogLine m_closedIdle;
    RepeatedLogLine m_refused;
    RepeatedLogLine m_lateHandshake;
    RepeatedLogLine m_lateHead;
    RepeatedLogLine m_idleTimeout;
};

// A connection's place in the table, for as long as it lives.
class ConnectionTable::Slot {
public:
    // `socket` is shut down when the cap closes the connection.
    Slot(ConnectionTable& table, GSocket* socket);
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    void setIdle(bool idle) { m_idle = idle; }
    bool idle() const { return m_idle; }

    // The client's current step must end within its limit, counted from
    // now, else the socket is shut down (every wait on it then ends) and the
    // step's line logged. Replaces the deadline before.
    void setDeadline(Late step);
    void clearDeadline() { m_due.reset(); }

private:
    friend class ConnectionTable;
    ConnectionTable& m_table;
    GSocket* m_socket;
    std::list<Slot*>::iterator m_position;
    bool m_idle = true;
    std::optional<TimePoint> m_due;
    Late m_step = Late::handshake;
};

}  // namespace brevina
