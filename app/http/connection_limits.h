// The limits that keep clients from holding the server's resources, after
// nginx's: how long a client may take over each step before its connection is
// closed, and how many connections may be open at once. Each limit that acts
// says so in the log (rate-limited, see RepeatedLogLine).
#pragma once

#include <chrono>
#include <cstddef>

namespace brevina {

// From the accept to the end of the TLS handshake.
inline constexpr std::chrono::milliseconds handshakeDeadline = std::chrono::seconds(10);
// From the first byte of a request head (the end of the handshake for the
// first request) to its blank line.
inline constexpr std::chrono::milliseconds headDeadline = std::chrono::seconds(10);
// How long a kept-alive connection may wait for its next request.
inline constexpr std::chrono::milliseconds idleKeepAliveTimeout = std::chrono::seconds(60);
// Open connections at most; beyond it the oldest idle one (not in the middle
// of an answer) is closed to make room, else the new one is refused. The file
// server lowers it when the process may open few files (see open_file_limit.h).
inline constexpr std::size_t connectionCap = 256;

// The limits of one server: the constants above, unless a test needs shorter ones.
struct ConnectionLimits {
    std::chrono::milliseconds handshake = handshakeDeadline;
    std::chrono::milliseconds head = headDeadline;
    std::chrono::milliseconds idle = idleKeepAliveTimeout;
    std::size_t cap = connectionCap;
};

}  // namespace brevina
