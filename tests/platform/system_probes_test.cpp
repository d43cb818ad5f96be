// Uptime, network addresses and free space on the real machine and with seams.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "app/platform/free_space.h"
#include "app/platform/network_addresses.h"
#include "app/platform/uptime.h"
#include "tests/support/temp_dir.h"

using namespace brevina;
using namespace brevina::platform;

namespace {

// Fake clock_gettime: which clocks fail and what time the others give.
struct FakeClocks {
    // The state is static because get is handed over as a plain function address and has no object
    // to read from. It therefore lasts from one case to the next, so each case sets both flags and
    // clears asked before it calls the code under test.
    static inline bool rawFails = false;
    static inline bool monotonicFails = false;
    static inline std::vector<clockid_t> asked;
    static int get(clockid_t id, timespec* t) {
        // Recorded before any failure is decided, so a clock that fails still shows up in the
        // order of calls.
        asked.push_back(id);
        if (id == CLOCK_MONOTONIC_RAW && rawFails) return -1;
        if (id == CLOCK_MONOTONIC && monotonicFails) return -1;
        // The seconds tell which clock answered: 5 gives 5999 ms and 7 gives 7999 ms.
        t->tv_sec = id == CLOCK_MONOTONIC_RAW ? 5 : 7;
        // The highest valid nanosecond count, 999.999999 ms, must be cut to 999. Rounding would
        // give 6000 instead of 5999.
        t->tv_nsec = 999'999'999;
        return 0;
    }
};

// An interface list built by hand for selectNetworkAddresses.
class InterfaceList {
public:
    // Only the pointer to the name is kept, so the text must outlive the list, as string literals
    // do. With a null address, ifa_addr stays null from the entry's value-initialisation.
    void add(const char* name, const char* address, unsigned flags = IFF_UP) {
        auto& entry = m_entries.emplace_back();
        entry.ifa_name = const_cast<char*>(name);
        entry.ifa_flags = flags;
        if (address) {
            auto& storage = m_addresses.emplace_back();
            std::memset(&storage, 0, sizeof storage);
            // IPv6 text has a colon and dotted IPv4 text has none, so this is enough to choose the
            // family.
            if (std::strchr(address, ':')) {
                auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
                in6->sin6_family = AF_INET6;
                inet_pton(AF_INET6, address, &in6->sin6_addr);
            } else {
                auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
                in4->sin_family = AF_INET;
                inet_pton(AF_INET, address, &in4->sin_addr);
            }
            entry.ifa_addr = reinterpret_cast<sockaddr*>(&storage);
        }
        // Links the whole chain anew after each addition. The last entry keeps its null ifa_next,
        // which ends the list for a reader starting at head.
        for (std::size_t i = 0; i + 1 < m_entries.size(); ++i) m_entries[i].ifa_next = &m_entries[i + 1];
    }
    const ifaddrs* head() const { return m_entries.empty() ? nullptr : &m_entries.front(); }

private:
    // Adding at the end of a deque does not move the elements already there, so the pointers in
    // ifa_next and ifa_addr stay valid. A vector could move them when it grows.
    std::deque<ifaddrs> m_entries;
    std::deque<sockaddr_storage> m_addresses;
};

}  // namespace

TEST(Uptime, PrefersTheRawMonotonicClockAndFallsBack) {
    struct Case {
        const char* name;
        bool rawFails;
        bool monotonicFails;
        std::optional<std::int64_t> millis;
    };
    const Case cases[] = {
        {"raw clock, 5 s 999,999,999 ns", false, false, 5999},
        {"raw fails, monotonic used", true, false, 7999},
        {"both fail", true, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClocks::rawFails = c.rawFails;
        FakeClocks::monotonicFails = c.monotonicFails;
        FakeClocks::asked.clear();
        EXPECT_EQ(monotonicUptimeMillis(&FakeClocks::get), c.millis);
        EXPECT_EQ(FakeClocks::asked.front(), CLOCK_MONOTONIC_RAW);
    }
}

TEST(Uptime, TheRealClockAdvances) {
    const auto first = monotonicUptimeMillis();
    ASSERT_TRUE(first);
    EXPECT_GT(*first, 0);
    // Equality is allowed, because both readings can fall within the same millisecond.
    EXPECT_GE(*monotonicUptimeMillis(), *first);
}

TEST(NetworkAddresses, LeavesOutLoopbackAndLinkLocal) {
    InterfaceList list;
    list.add("lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK);
    list.add("lo", "::1", IFF_UP | IFF_LOOPBACK);
    list.add("eth0", nullptr);  // an interface without an address (e.g. AF_PACKET)
    list.add("eth0", "192.168.1.20");
    list.add("eth0", "fe80::1");
    list.add("eth0", "2001:db8::5");
    list.add("wlan0", "169.254.3.4");
    list.add("wlan0", "10.0.0.7");

    const auto addresses = selectNetworkAddresses(list.head());
    ASSERT_EQ(addresses.size(), 3u);
    EXPECT_EQ(addresses[0].interfaceName, "eth0");
    EXPECT_EQ(addresses[0].address, "192.168.1.20");
    EXPECT_TRUE(addresses[0].isIPv4);
    EXPECT_EQ(addresses[1].address, "2001:db8::5");
    EXPECT_FALSE(addresses[1].isIPv4);
    EXPECT_EQ(addresses[2].interfaceName, "wlan0");
    EXPECT_EQ(addresses[2].address, "10.0.0.7");
}

TEST(NetworkAddresses, OnlyLoopbackGivesNothing) {
    InterfaceList list;
    list.add("lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK);
    EXPECT_TRUE(selectNetworkAddresses(list.head()).empty());
    // A null head is an empty list, not an error.
    EXPECT_TRUE(selectNetworkAddresses(nullptr).empty());
}

TEST(NetworkAddresses, TheRealListHasNoLoopback) {
    for (const auto& a : listNetworkAddresses()) {
        EXPECT_NE(a.address, "127.0.0.1");
        EXPECT_NE(a.address, "::1");
    }
}

TEST(FreeSpace, ReportsWholeMebibytesAndAbsentForAMissingPath) {
    test::TempDir dir;
    const auto mib = freeSpaceMiB(dir.path());
    ASSERT_TRUE(mib);
    EXPECT_GE(*mib, 0);
    EXPECT_FALSE(freeSpaceMiB(dir.path() / "missing" / "deeper"));
}
