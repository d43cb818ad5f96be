// The file server answers only processes of its own user: a client run as
// another user (root runs curl as "nobody") gets no HTTP answer at all.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "app/logging/logger.h"
#include "app/server/file_server.h"
#include "app/server/peer_credentials.h"
#include "app/storage/crypto_service.h"
#include "app/storage/local_storage_service.h"
#include "tests/server/file_server_test_support.h"
#include "tests/server/own_file_server.h"
#include "tests/support/run_loop.h"
#include "tests/support/temp_dir.h"

using namespace brevina;

namespace {

// A connected loopback pair: the accepted end and the client end.
struct LoopbackPair {
    // -1 marks a descriptor that was never opened; the destructor closes only those from 0 up.
    int listener = -1, client = -1, accepted = -1;
    LoopbackPair() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so the system picks a free one at bind; getsockname then writes the
        // real port into the same address, which connect uses.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        // One thread can play both ends because the kernel completes the connection into the
        // listen backlog, so connect returns before accept is called.
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        accepted = ::accept(listener, nullptr, nullptr);
    }
    ~LoopbackPair() {
        for (int fd : {accepted, client, listener})
            if (fd >= 0) ::close(fd);
    }
};

}  // namespace

TEST(PeerCredentialsTest, FindsTheOwnerOfTheOtherEndOfALoopbackConnection) {
    LoopbackPair pair;
    ASSERT_GE(pair.accepted, 0);
    // This process holds both ends, so either one must report its own effective user.
    EXPECT_EQ(localPeerUid(pair.accepted), ::geteuid());
    EXPECT_EQ(localPeerUid(pair.client), ::geteuid());
    // Not a connected socket: nobody to find.
    EXPECT_EQ(localPeerUid(pair.listener), std::nullopt);
    EXPECT_EQ(localPeerUid(-1), std::nullopt);
}

TEST(SameUserCheckTest, ConnectionsFromAnotherUserGetNoAnswer) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";

    test::OwnFileServer own;
    const std::string url = own.url("/health");

    std::vector<std::string> lines;
    // The lambda holds a reference to lines, so the listener has to be removed before that vector
    // goes away. It is added before the first request so that the refusal is caught.
    const int listener = Logger::addListener([&](const std::string& line) { lines.push_back(line); });

    // With -k curl accepts the server's certificate, so certificate trust cannot be what makes
    // this request fail.
    const test::CurlReply stranger =
        test::runTask(test::runCurl({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "curl", "-s",
                                     "-i", "-k", "--max-time", "10", url}));
    EXPECT_NE(stranger.exitCode, 0);
    // parseCurlOutput leaves the status at 0 when the output does not begin with an HTTP status
    // line.
    EXPECT_EQ(stranger.status, 0) << "another user got an HTTP answer";
    EXPECT_EQ(stranger.body, "");

    // The same request from the server's own user shows that the server is up and that the user
    // made the difference.
    const test::CurlReply owner = test::runTask(test::runCurl({"curl", "-s", "-i", "-k", "--max-time", "10", url}));
    EXPECT_EQ(owner.exitCode, 0);
    EXPECT_EQ(owner.status, 200);
    EXPECT_EQ(owner.body, "OK");

    Logger::removeListener(listener);
    // The brackets are escaped to match literally, and the $ stops a user id such as 6553 from
    // matching a line that ends in 65534. A count of exactly one also shows that the owner's
    // request was not refused.
    const std::regex refused("FileServer \\[WRN\\] Refused a connection from user " + std::to_string(nobody->pw_uid) +
                             "$");
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_search(l, refused); }),
        1);
}
