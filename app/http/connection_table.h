// ConnectionTable: the open connections of one HTTP server, oldest first, so
// that the connection cap can close the oldest idle one to make room.
//
// A connection is idle while it waits for the client (its handshake, its
// next request head); it is busy from a whole head to the end of its answer.
// Belongs to the server's thread, like the server.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <list>

#include "app/http/connection_limits.h"
#include "app/http/repeated_log_line.h"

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

    // A connection closed because a client took longer than a limit allows.
    enum class Late { handshake, head, idle };
    void noteLate(Late step);

    std::size_t size() const { return m_slots.size(); }
    const ConnectionLimits& limits() const { return m_limits; }

private:
    friend class Slot;
    ConnectionLimits m_limits;
    std::list<Slot*> m_slots;  // in the order they opened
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

private:
    friend class ConnectionTable;
    ConnectionTable& m_table;
    GSocket* m_socket;
    std::list<Slot*>::iterator m_position;
    bool m_idle = true;
};

}  // namespace brevina
