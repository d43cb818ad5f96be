// Who is at the other end of a local TCP connection.
#pragma once

#include <sys/types.h>

#include <optional>

namespace brevina {

// The user id that owns the socket at the other end of the connected IPv4 TCP
// socket `fd`, when that end is a socket of this host (a loopback peer). The
// kernel's socket diagnostics (netlink NETLINK_SOCK_DIAG) look the peer socket
// up by the connection's exact address and port pair. Absent when the peer
// socket is not found (a remote host, a peer that has already gone) or the
// lookup fails.
std::optional<uid_t> localPeerUid(int fd);

}  // namespace brevina
