// The machine's network addresses, from getifaddrs.
#pragma once

#include <string>
#include <vector>

struct ifaddrs;

namespace brevina::platform {

struct NetworkAddress {
    std::string interfaceName;
    std::string address;  // usual text form
    bool isIPv4 = false;
};

// IPv4 and IPv6 addresses in the order listed, without loopback and link-local
// ones. Raises std::system_error when the interfaces cannot be listed.
std::vector<NetworkAddress> listNetworkAddresses();

// The same selection over an interface list already at hand.
std::vector<NetworkAddress> selectNetworkAddresses(const ifaddrs* list);

}  // namespace brevina::platform
