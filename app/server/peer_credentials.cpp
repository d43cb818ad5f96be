#include "app/server/peer_credentials.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/runtime/file_descriptor.h"

namespace brevina {

namespace {

bool endpointsOf(int fd, sockaddr_in& local, sockaddr_in& remote) {
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
        return false;
    length = sizeof remote;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length) == 0 && remote.sin_family == AF_INET;
}

}  // namespace

std::optional<uid_t> localPeerUid(int fd) {
    sockaddr_in local{};
    sockaddr_in remote{};
    if (!endpointsOf(fd, local, remote)) return std::nullopt;

    const FileDescriptor diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (diag.get() < 0) return std::nullopt;

    // The peer's socket is the one whose own end is our remote end and whose
    // other end is our local end. A request without NLM_F_DUMP asks for that
    // one socket by its exact address and port pair.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0U;
    query.request.id.idiag_sport = remote.sin_port;
    query.request.id.idiag_dport = local.sin_port;
    query.request.id.idiag_src[0] = remote.sin_addr.s_addr;
    query.request.id.idiag_dst[0] = local.sin_addr.s_addr;
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(diag.get(), &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof query)) return std::nullopt;

    alignas(nlmsghdr) char buffer[8192];
    ssize_t received;
    do {
        received = ::recv(diag.get(), buffer, sizeof buffer, 0);
    } while (received < 0 && errno == EINTR);
    if (received <= 0) return std::nullopt;

    int left = static_cast<int>(received);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
        if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // NLMSG_ERROR: no such socket
        if (message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
        const auto* reply = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
        // The kernel may answer with a listener when no connection matches:
        // only the socket with exactly this address and port pair counts.
        const inet_diag_sockid& id = reply->id;
        if (reply->idiag_family == AF_INET && id.idiag_sport == remote.sin_port && id.idiag_dport == local.sin_port &&
            id.idiag_src[0] == remote.sin_addr.s_addr && id.idiag_dst[0] == local.sin_addr.s_addr)
            return static_cast<uid_t>(reply->idiag_uid);
    }
    return std::nullopt;
}

}  // namespace brevina
