/*
 * Walks the interface list of getifaddrs and keeps the IPv4 and IPv6 addresses that are neither
 * loopback nor link-local. Filtering and text conversion work on a borrowed list, so the same
 * selection serves a list made by the system or by a caller. The results own copies of their
 * strings and outlive the list.
 */
#include "app/platform/network_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace brevina::platform {

namespace {

// Anything that is not AF_INET is read as IPv6, so the caller must have sorted out other families
// first.
bool isLoopbackOrLinkLocal(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto ip = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
        const bool loopback = (ip >> 24) == 127;            // 127.0.0.0/8
        const bool linkLocal = (ip >> 16) == 0xa9fe;        // 169.254.0.0/16
        return loopback || linkLocal;
    }
    const auto* ip = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(ip) || IN6_IS_ADDR_LINKLOCAL(ip);
}

std::string addressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = address->sa_family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    if (!inet_ntop(address->sa_family, raw, text, sizeof text)) return "";
    return text;
}

}  // namespace

std::vector<NetworkAddress> selectNetworkAddresses(const ifaddrs* list) {
    std::vector<NetworkAddress> addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        const sockaddr* address = entry->ifa_addr;
        // An entry may have no address at all, so the null test must precede reading the family.
        if (!address || (address->sa_family != AF_INET && address->sa_family != AF_INET6)) continue;
        if ((entry->ifa_flags & IFF_LOOPBACK) || isLoopbackOrLinkLocal(address)) continue;
        std::string text = addressText(address);
        if (text.empty()) continue;
        addresses.push_back({entry->ifa_name ? entry->ifa_name : "", std::move(text), address->sa_family == AF_INET});
    }
    return addresses;
}

std::vector<NetworkAddress> listNetworkAddresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) throw std::system_error(errno, std::generic_category(), "getifaddrs");
    // Frees the list on return and also if building the result throws.
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
    return selectNetworkAddresses(list);
}

}  // namespace brevina::platform
