// Clients that hold connections without finishing a step, over real TLS on
// loopback: each is closed at its deadline (with short deadlines for the
// test), the cap makes room by closing the oldest idle connection, and other
// clients are served meanwhile. The server runs on a loop thread of its own,
// as the file server does.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/http/http_server.h"
#include "app/runtime/loop_thread.h"
#include "app/server/open_file_limit.h"
#include "app/server/tls_identity.h"
#include "tests/storage/log_capture.h"
#include "tests/support/raw_tls_client.h"
#include "tests/support/run_loop.h"
#include "tests/support/served_http.h"
#include "tests/support/temp_dir.h"

using namespace brevina;
using namespace std::chrono_literals;

#ifndef __has_feature
#define __has_feature(x) 0
#endif

namespace {

// The stall tests' short deadlines, stretched under ThreadSanitizer, where a
// served client's handshake alone can take seconds.
constexpr int slowdown = __has_feature(thread_sanitizer) ? 4 : 1;

Task<void> answer(ServerExchange& exchange) {
    exchange.sendSimple(200, "ok");
    co_return;
}

struct Served : test::ServedHttp {
    explicit Served(const ConnectionLimits& limits) : ServedHttp(&answer, limits) {}
};

// A blocking client connection: plain TCP, optionally with TLS on top.
class Client {
public:
    explicit Client(int port) {
        GSocketClient* client = g_socket_client_new();
        g_socket_client_set_timeout(client, 20);  // a safety net: the server's deadlines are far shorter
        GError* error = nullptr;
        m_tcp = g_socket_client_connect_to_host(client, "127.0.0.1", static_cast<guint16>(port), nullptr, &error);
        g_object_unref(client);
        if (!m_tcp) throw std::runtime_error(error->message);
    }
    ~Client() {
        if (m_tls) g_object_unref(m_tls);
        g_object_unref(m_tcp);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool startTls() {
        GError* error = nullptr;
        m_tls = g_tls_client_connection_new(G_IO_STREAM(m_tcp), nullptr, &error);
        if (!m_tls) return false;
        g_signal_connect(m_tls, "accept-certificate",
                         G_CALLBACK(+[](GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags) { return TRUE; }),
                         nullptr);
        const bool done = g_tls_connection_handshake(G_TLS_CONNECTION(m_tls), nullptr, &error);
        if (error) g_error_free(error);
        return done;
    }
    // Each call is its own TLS record.
    bool send(const std::string& bytes) {
        return g_output_stream_write_all(g_io_stream_get_output_stream(stream()), bytes.data(), bytes.size(), nullptr,
                                         nullptr, nullptr);
    }
    // What arrives until the server closes the connection (or `answers` answers have).
    std::string readToEnd(std::size_t answers = 0) {
        std::string received;
        char buffer[4096];
        gssize read;
        while ((read = g_input_stream_read(g_io_stream_get_input_stream(stream()), buffer, sizeof buffer, nullptr,
                                           nullptr)) > 0) {
            received.append(buffer, static_cast<std::size_t>(read));
            if (answers && countAnswers(received) >= answers) break;
        }
        return received;
    }
    // Whether the server has closed the connection by now (read returns at once).
    bool closedByServer() { return readToEnd().empty(); }
    // Waits for the server to close the connection, sending nothing: true when
    // it closed (an end of stream, or TLS's report of one), false when the
    // client's own time-out came first or bytes arrived.
    bool waitForClose() {
        char byte;
        GError* error = nullptr;
        const gssize read =
            g_input_stream_read(g_io_stream_get_input_stream(stream()), &byte, 1, nullptr, &error);
        const bool timedOut = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        if (error) g_error_free(error);
        return read <= 0 && !timedOut;
    }

    static std::size_t countAnswers(const std::string& text) {
        std::size_t count = 0;
        for (std::size_t at = text.find("\r\n\r\nok"); at != std::string::npos; at = text.find("\r\n\r\nok", at + 1))
            ++count;
        return count;
    }

private:
    GIOStream* stream() const { return m_tls ? m_tls : G_IO_STREAM(m_tcp); }
    GSocketConnection* m_tcp = nullptr;
    GIOStream* m_tls = nullptr;
};

const std::string request = "GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n";

// A client that is served at once: the server keeps serving others.
void expectServed(int port) {
    Client client(port);
    ASSERT_TRUE(client.startTls());
    ASSERT_TRUE(client.send(request));
    EXPECT_EQ(Client::countAnswers(client.readToEnd(1)), 1u);
}

// Lines logged so far, once the server's queued lines have reached this loop.
std::size_t linesContaining(test::LogCapture& log, const std::string& text) {
    test::runLoopUntil([&] { return !log.matching(text).empty(); }, 2s);
    return log.matching(text).size();
}

}  // namespace

TEST(ConnectionLimits, ClientsThatStallAStepAreClosedAtItsDeadline) {
    // Short for the test, but long enough for a served client's handshake on a
    // busy machine (setting up the TLS layer alone can take 100 ms there).
    ConnectionLimits limits;
    limits.handshake = 2s * slowdown;
    limits.head = 2s * slowdown;
    limits.idle = 2500ms * slowdown;
    Served served(limits);
    test::LogCapture log;

    struct Stall {
        const char* name;
        bool tls;
        std::string sent;  // before stalling
        bool answered;     // one answer comes before the close
        std::string line;
    };
    const std::string lateHandshake = "no TLS handshake within " + std::to_string(2 * slowdown) + " s";
    const std::string lateHead = "no whole request head within " + std::to_string(2 * slowdown) + " s";
    // Whole seconds are logged as seconds (10000 ms as "10 s").
    const int idleMs = 2500 * slowdown;
    const std::string idle = "idle between requests for " +
                             (idleMs % 1000 ? std::to_string(idleMs) + " ms" : std::to_string(idleMs / 1000) + " s");
    const Stall stalls[] = {
        {"never starts TLS", false, "", false, lateHandshake},
        {"sends half a TLS hello", false, std::string("\x16\x03\x01\x02\x00\x01", 6), false, lateHandshake},
        {"never sends a head", true, "", false, lateHead},
        {"stops mid-head", true, "GET /x HTTP/1.1\r\nHo", false, lateHead},
        {"idles after a request", true, request, true, idle},
        {"idles mid-head after a request", true, request + "GET /y", true, lateHead},
    };
    // All stall at once; each is closed at its own deadline.
    std::vector<std::unique_ptr<Client>> clients;
    for (const Stall& stall : stalls) {
        clients.push_back(std::make_unique<Client>(served.port));
        if (stall.tls) ASSERT_TRUE(clients.back()->startTls()) << stall.name;
        if (!stall.sent.empty()) ASSERT_TRUE(clients.back()->send(stall.sent)) << stall.name;
    }
    expectServed(served.port);  // while they wait
    for (std::size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(stalls[i].name);
        EXPECT_EQ(Client::countAnswers(clients[i]->readToEnd()), stalls[i].answered ? 1u : 0u);  // ends at the close
        EXPECT_GE(linesContaining(log, stalls[i].line), 1u);
    }
}

// A head of nearly 64 KiB sent one byte per TLS record is read whole and
// answered; the parser looks at each new byte once, so this costs the server
// little (its thread's CPU time is shown, for the record).
TEST(ConnectionLimits, AHeadSentAByteAtATimeIsAnswered) {
    Served served({});
    Client client(served.port);
    ASSERT_TRUE(client.startTls());
    const std::string padded =
        "GET /x HTTP/1.1\r\nHost: localhost\r\nX-Pad: " + std::string(63 * 1024, 'p') + "\r\n\r\n";
    const auto before = served.cpuTime();
    for (char c : padded) ASSERT_TRUE(client.send(std::string(1, c)));
    EXPECT_EQ(Client::countAnswers(client.readToEnd(1)), 1u);
    const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(served.cpuTime() - before);
    std::printf("server thread CPU for a %zu-byte head in one-byte records: %lld ms\n", padded.size(),
                static_cast<long long>(used.count()));
}

// Many connections that never start TLS hold no thread of GLib's pool (the
// handshake waits for the client's hello on the loop), so a handshake behind
// them is not delayed; the cap closes the oldest idle one for each newcomer.
TEST(ConnectionLimits, TheCapClosesTheOldestIdleConnectionsToMakeRoom) {
    ConnectionLimits limits;
    limits.cap = 8;
    Served served(limits);
    test::LogCapture log;
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 8; ++i) idle.push_back(std::make_unique<Client>(served.port));
    std::vector<std::unique_ptr<Client>> kept;  // served, then kept alive: the table stays full
    for (int i = 0; i < 3; ++i) {
        kept.push_back(std::make_unique<Client>(served.port));
        ASSERT_TRUE(kept.back()->startTls());
        ASSERT_TRUE(kept.back()->send(request));
        EXPECT_EQ(Client::countAnswers(kept.back()->readToEnd(1)), 1u);
    }
    // Each newcomer took the place of the oldest idle connection.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(idle[i]->closedByServer()) << i;
    EXPECT_GE(linesContaining(log, "Closed the oldest idle connection: 8 connections are open"), 1u);
}

TEST(ConnectionLimits, IdleTcpConnectionsDoNotStallHandshakes) {
    Served served({});
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 150; ++i) idle.push_back(std::make_unique<Client>(served.port));
    for (int i = 0; i < 5; ++i) expectServed(served.port);
}

// At the scale: 200 connections that never start TLS and 1,000 that
// finish the handshake and never send a head, all open at once (the cap set
// above them, so that the deadlines, not the cap, act). Others are served
// while they wait, and every one of them is closed by the server.
TEST(ConnectionLimits, ThousandsOfStalledConnectionsAreClosedAtTheirDeadlines) {
    raiseOpenFileLimit();  // both ends of 1,200 connections live in this process
    ConnectionLimits limits;
    limits.handshake = 3s;
    limits.head = 3s;
    limits.cap = 4000;
    Served served(limits);
    std::vector<std::unique_ptr<Client>> noTls;
    for (int i = 0; i < 200; ++i) noTls.push_back(std::make_unique<Client>(served.port));
    test::RawTlsContext tls;
    std::vector<std::unique_ptr<test::RawTlsClient>> noHead;
    for (int i = 0; i < 1000; ++i) {
        noHead.push_back(std::make_unique<test::RawTlsClient>(tls.context, served.port));
        ASSERT_TRUE(noHead.back()->handshake()) << i;
        if (i % 250 == 0) expectServed(served.port);
    }
    expectServed(served.port);
    std::size_t open = 0;
    for (auto& client : noTls) open += client->waitForClose() ? 0 : 1;
    for (auto& client : noHead) open += client->waitForClose() ? 0 : 1;
    EXPECT_EQ(open, 0u);
    expectServed(served.port);
}
