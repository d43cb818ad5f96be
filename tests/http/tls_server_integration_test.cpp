// The HTTP server's TLS layer against clients on OpenSSL over loopback: a
// returning client resumes its session, and clients that go wrong at each
// step (not TLS at all, gone in the middle of the handshake, of a head, or of
// a large answer) cost the server nothing that others would notice.
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <string>

#include "app/runtime/bytes_ptr.h"
#include "tests/support/raw_tls_client.h"
#include "tests/support/served_http.h"

using namespace brevina;

namespace {

constexpr std::size_t bigChunk = 256 * 1024;
constexpr int bigChunks = 32;  // 8 MiB: far more than the socket buffers hold

// "/big" answers 8 MiB in chunks; every other path "ok".
Task<void> answer(ServerExchange& exchange) {
    if (exchange.request().path != "/big") {
        exchange.sendSimple(200, "ok");
        co_return;
    }
    exchange.startBody(200, bigChunk * bigChunks);
    const std::string chunk(bigChunk, 'b');
    for (int i = 0; i < bigChunks; ++i)
        if (!co_await exchange.appendChunk(BytesPtr(g_bytes_new(chunk.data(), chunk.size())))) co_return;
}

std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n"; }

bool endsAnswer(const std::string& received) {
    return received.size() >= 6 && received.compare(received.size() - 6, 6, "\r\n\r\nok") == 0;
}

// A new client is answered, over a full handshake.
void expectServed(test::RawTlsContext& tls, int port) {
    test::RawTlsClient client(tls.context, port);
    ASSERT_TRUE(client.handshake());
    ASSERT_TRUE(client.send(get("/x")));
    EXPECT_TRUE(endsAnswer(client.readUntil(endsAnswer)));
}

// Reads (an alert, say) until the server closes the connection: false when
// 5 s pass first (the handshake's deadline is 10 s: the close must not be
// the deadline's).
bool closedByServer(int socket) {
    const timeval timeout{5, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[256];
    for (;;) {
        const ssize_t read = ::recv(socket, buffer, sizeof buffer, 0);
        if (read > 0) continue;
        return read == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

}  // namespace

TEST(TlsServer, AReturningClientResumesItsSession) {
    test::ServedHttp served(&answer);
    test::RawTlsContext tls;
    SSL_SESSION* session = nullptr;
    {
        test::RawTlsClient first(tls.context, served.port);
        ASSERT_TRUE(first.handshake());
        EXPECT_FALSE(first.resumed());
        ASSERT_TRUE(first.send(get("/x")));
        ASSERT_TRUE(endsAnswer(first.readUntil(endsAnswer)));  // the session tickets came before the answer
        session = first.session();
        first.sayGoodbye();
    }
    ASSERT_NE(session, nullptr);
    test::RawTlsClient again(tls.context, served.port);
    again.offer(session);
    SSL_SESSION_free(session);
    ASSERT_TRUE(again.handshake());
    EXPECT_TRUE(again.resumed());
    ASSERT_TRUE(again.send(get("/x")));
    EXPECT_TRUE(endsAnswer(again.readUntil(endsAnswer)));
}

// Each client goes wrong in its own way; the server closes its connection
// (or sees it gone) and goes on serving.
TEST(TlsServer, ClientsThatGoWrongLeaveOthersServed) {
    struct Case {
        const char* name;
        void (*misbehave)(test::RawTlsClient& client);
        bool serverCloses;  // else the client resets its own end
    };
    const Case cases[] = {
        {"plain HTTP instead of TLS",
         [](test::RawTlsClient& client) { ::send(client.socket(), "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL); },
         true},
        {"a record header that promises a hello, then a reset",
         [](test::RawTlsClient& client) {
             ::send(client.socket(), "\x16\x03\x01\x02\x00", 5, MSG_NOSIGNAL);
             client.reset();
         },
         false},
        {"half a head, then a reset",
         [](test::RawTlsClient& client) {
             ASSERT_TRUE(client.handshake());
             ASSERT_TRUE(client.send("GET /x HTTP/1.1\r\nHost: loc"));
             client.reset();
         },
         false},
        {"a reset in the middle of a large answer",
         [](test::RawTlsClient& client) {
             ASSERT_TRUE(client.handshake());
             ASSERT_TRUE(client.send(get("/big")));
             const std::string some = client.readUntil([](const std::string& r) { return r.size() > 64 * 1024; });
             ASSERT_GT(some.size(), 64u * 1024);
             client.reset();
         },
         false},
    };
    test::ServedHttp served(&answer);
    test::RawTlsContext tls;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RawTlsClient client(tls.context, served.port);
        c.misbehave(client);
        if (c.serverCloses) EXPECT_TRUE(closedByServer(client.socket()));  // at once, not at its deadline
        expectServed(tls, served.port);
    }
}

// A request that arrives while the answer before it is still being written
// finds the server ready to read once that answer is done.
TEST(TlsServer, ARequestSentDuringALargeAnswerIsAnsweredAfterIt) {
    test::ServedHttp served(&answer);
    test::RawTlsContext tls;
    test::RawTlsClient client(tls.context, served.port);
    ASSERT_TRUE(client.handshake());
    ASSERT_TRUE(client.send(get("/big")));
    std::string received = client.readUntil([](const std::string& r) { return r.size() > 64 * 1024; });
    ASSERT_TRUE(client.send(get("/x")));
    received += client.readUntil(endsAnswer);
    EXPECT_TRUE(endsAnswer(received));
    EXPECT_GT(received.size(), bigChunk * bigChunks);
    // The server had stopped watching the socket while nobody read it; it
    // watches again for the next request.
    ASSERT_TRUE(client.send(get("/x")));
    EXPECT_TRUE(endsAnswer(client.readUntil(endsAnswer)));
}
