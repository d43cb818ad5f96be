// At the usual open-file limit of 1,024, which the server cannot raise here
// (the hard limit is 1,024 too), a thousand connections that never start TLS
// do not use up the descriptors: the connection cap keeps the server well
// below the limit, so the next client (the web view, here curl) is still
// checked and served. This program lowers its own hard limit, so it runs
// alone.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/logging/logger.h"
#include "tests/server/file_server_test_support.h"
#include "tests/server/own_file_server.h"

using namespace brevina;
using namespace std::chrono_literals;

namespace {

// A child process that opens `count` TCP connections to `port`, sends
// nothing, and holds them until it is told to go (or its parent ends).
class IdleConnections {
public:
    IdleConnections(int port, int count) {
        int ready[2], hold[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0) throw std::runtime_error("pipe failed");
        m_child = ::fork();
        if (m_child == 0) {
            // Only system calls from here on: the parent has threads.
            ::close(ready[0]);
            ::close(hold[1]);
            int opened = 0;
            for (int i = 0; i < count; ++i) {
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(static_cast<uint16_t>(port));
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) ++opened;
            }
            (void)!::write(ready[1], &opened, sizeof opened);
            char go;
            (void)!::read(hold[0], &go, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        m_hold = hold[1];
        if (::read(ready[0], &m_opened, sizeof m_opened) != sizeof m_opened) m_opened = -1;
        ::close(ready[0]);
    }
    ~IdleConnections() {
        ::close(m_hold);
        int status = 0;
        ::waitpid(m_child, &status, 0);
    }
    int opened() const { return m_opened; }

private:
    pid_t m_child = -1;
    int m_hold = -1;
    int m_opened = 0;
};

}  // namespace

TEST(OpenFileExhaustion, AThousandIdleConnectionsLeaveRoomForTheNextClient) {
    rlimit limit{1024, 1024};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    test::OwnFileServer own;
    const std::string url = own.url("/health");

    std::vector<std::string> lines;
    const int listener = Logger::addListener([&](const std::string& line) { lines.push_back(line); });
    {
        IdleConnections idle(own.port, 1000);
        ASSERT_EQ(idle.opened(), 1000);
        // Every one of them reaches the server before the clients that matter.
        test::runLoopUntil([] { return false; }, 2s);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const test::CurlReply reply =
                test::runTask(test::runCurl({"curl", "-s", "-i", "-k", "--max-time", "10", url}));
            EXPECT_EQ(reply.exitCode, 0);
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body, "OK");
        }
    }
    test::runLoopUntil([] { return false; }, 200ms);  // the server's queued lines reach this loop
    Logger::removeListener(listener);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("peer is unknown") != std::string::npos; }),
              0);
    EXPECT_GE(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("Closed the oldest idle connection") != std::string::npos; }),
              1);
}
