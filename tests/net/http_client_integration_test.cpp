// The HTTP client against real servers on loopback.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/net/http_client.h"
#include "tests/support/gzip.h"
#include "tests/support/local_http_server.h"
#include "tests/support/run_loop.h"
#include "tests/support/temp_dir.h"

using namespace brevina;
using namespace std::chrono_literals;

namespace {

// A bare TCP server that answers every connection with fixed bytes (maybe none)
// and then closes it or keeps it open: for replies no HTTP server would send.
class RawServer {
public:
    enum class AfterReply { close, keepOpen };
    // Port 0 lets the system pick a free port, which is read back from the effective address. The
    // signal handler keeps a plain pointer to this object, so it must stay where it is for as long
    // as the service runs.
    RawServer(std::string reply, AfterReply after) : m_reply(std::move(reply)), m_after(after) {
        m_service = g_socket_service_new();
        GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
        GSocketAddress* effective = nullptr;
        g_socket_listener_add_address(G_SOCKET_LISTENER(m_service), address, G_SOCKET_TYPE_STREAM,
                                      G_SOCKET_PROTOCOL_TCP, nullptr, &effective, nullptr);
        m_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
        g_object_unref(effective);
        g_object_unref(address);
        g_object_unref(loopback);
        // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can
        // cast; it can capture nothing, so the object arrives through data. The signal comes from
        // the GLib main loop, so a connection is answered while a test runs that loop.
        g_signal_connect(m_service, "incoming", G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer data) -> gboolean {
            auto* self = static_cast<RawServer*>(data);
            GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
            // The reply goes out without reading the request, so its bytes do not depend on what
            // the client sent.
            if (!self->m_reply.empty()) g_output_stream_write_all(out, self->m_reply.data(), self->m_reply.size(), nullptr, nullptr, nullptr);
            // The extra reference keeps the connection open after the handler returns; the
            // destructor gives it back.
            if (self->m_after == AfterReply::keepOpen)
                self->m_open.push_back(G_SOCKET_CONNECTION(g_object_ref(connection)));
            else
                g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
            return TRUE;
        }), this);
        g_socket_service_start(m_service);
    }
    // Stopping the service ends accepting, and closing the listener then frees the port, which the
    // refused connection test relies on.
    ~RawServer() {
        for (auto* c : m_open) g_object_unref(c);
        g_socket_service_stop(m_service);
        g_socket_listener_close(G_SOCKET_LISTENER(m_service));
        g_object_unref(m_service);
    }
    int port() const { return m_port; }

private:
    std::string m_reply;
    AfterReply m_after;
    GSocketService* m_service;
    std::vector<GSocketConnection*> m_open;
    int m_port = 0;
};

// Runs the task to its end and hands back the HttpError it throws, so that a test can check its
// fields. An exception of another type passes through and fails the test.
HttpError expectHttpError(Task<HttpResponse> task) {
    try {
        test::runTask(std::move(task));
    } catch (const HttpError& e) {
        return e;
    }
    // ADD_FAILURE records the failure without leaving the function, so a placeholder error is
    // still returned for the caller's own checks.
    ADD_FAILURE() << "expected an HttpError";
    return HttpError(HttpErrorKind::unknown, "none");
}

// Registers the routes that the tests share on a fresh server for each test, with a client using
// the default timeouts. Tests that need broken replies or short timeouts build their own server or
// client.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.on("/json", [](SoupServerMessage* m, const std::string&) {
            test::LocalHttpServer::reply(m, 200, R"({"b":1,"a":[true,null]})", "application/json",
                                         {{"X-Multi", "one"}, {"X-Multi", "two"}});
        });
        server.on("/html", [](SoupServerMessage* m, const std::string&) {
            test::LocalHttpServer::reply(m, 200, "<html>hi</html>", "text/html");
        });
        server.on("/binary", [](SoupServerMessage* m, const std::string&) {
            // The explicit length is needed because the body begins with a zero byte, where a C
            // string would end.
            test::LocalHttpServer::reply(m, 200, std::string("\0\xff\x01", 3), "application/octet-stream");
        });
        server.on("/fail", [](SoupServerMessage* m, const std::string&) {
            test::LocalHttpServer::reply(m, 500, "broken");
        });
        server.on("/redirect", [this](SoupServerMessage* m, const std::string&) {
            test::LocalHttpServer::reply(m, 302, "", "text/plain", {{"Location", server.url("/json")}});
        });
        // Answers with method|Content-Type|X-Custom|body, so one string comparison covers the
        // whole request. A header that was not sent leaves its place empty, since building a
        // std::string from a null pointer is undefined.
        server.on("/echo", [](SoupServerMessage* m, const std::string&) {
            SoupMessageBody* body = soup_server_message_get_request_body(m);
            const char* type = soup_message_headers_get_one(soup_server_message_get_request_headers(m), "Content-Type");
            const char* custom = soup_message_headers_get_one(soup_server_message_get_request_headers(m), "X-Custom");
            std::string text = std::string(soup_server_message_get_method(m)) + "|" + (type ? type : "") + "|" +
                               (custom ? custom : "") + "|" + std::string(body->data ? body->data : "", body->length);
            test::LocalHttpServer::reply(m, 200, text);
        });
        // Pausing the message holds back the whole response while the connection stays open, which
        // leaves the client waiting for its headers.
        server.on("/silent", [](SoupServerMessage* m, const std::string&) { soup_server_message_pause(m); });
        // Content-Length counts the compressed bytes; the client reads them decoded.
        server.on("/gzip/", [](SoupServerMessage* m, const std::string& path) {
            // Gzip adds at least 18 bytes of header and trailer, so the ten digits grow when
            // compressed, while 300,000 equal letters shrink to far less. The two routes thus give
            // a Content-Length on either side of the decoded size.
            const std::string text = path == "/gzip/small" ? "0123456789" : std::string(300'000, 'z');
            test::LocalHttpServer::reply(m, 200, test::gzipped(text), "application/octet-stream",
                                         {{"Content-Encoding", "gzip"}});
        });
        server.on("/big", [](SoupServerMessage* m, const std::string&) {
            test::LocalHttpServer::reply(m, 200, std::string(300'000, 'z'), "application/octet-stream");
        });
    }

    // Declared before the client so that it is destroyed after it, and the client does not outlive
    // the server it talks to.
    test::LocalHttpServer server;
    std::unique_ptr<HttpClient> client = createHttpClient();
};

}  // namespace

TEST_F(HttpClientTest, DefaultsToTenSecondsForBothTimeouts) {
    EXPECT_EQ(client->connectTimeout(), 10s);
    EXPECT_EQ(client->receiveTimeout(), 10s);
}

TEST_F(HttpClientTest, TakesBodiesAsJsonTextOrBytes) {
    struct Case {
        std::string path;
        ResponseType type;
        std::function<void(const HttpResponse&)> check;
    };
    // The same route is read as json and as text to show that the response type decides what is
    // filled in: text leaves json null. HTML asked for as json does not fail but becomes a JSON
    // string.
    const std::vector<Case> cases = {
        {"/json", ResponseType::json, [](const HttpResponse& r) {
             EXPECT_EQ(r.json.dump(), R"({"b":1,"a":[true,null]})") << "member order is kept";
         }},
        {"/html", ResponseType::json, [](const HttpResponse& r) {
             EXPECT_EQ(r.json, Json("<html>hi</html>")) << "a body that is not JSON stays text";
         }},
        {"/json", ResponseType::text, [](const HttpResponse& r) {
             EXPECT_EQ(r.body, R"({"b":1,"a":[true,null]})");
             EXPECT_TRUE(r.json.is_null());
         }},
        {"/binary", ResponseType::bytes, [](const HttpResponse& r) { EXPECT_EQ(r.body, std::string("\0\xff\x01", 3)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto response = test::runTask(client->send({.url = server.url(c.path), .responseType = c.type}));
        EXPECT_EQ(response.status, 200);
        c.check(response);
    }
}

TEST_F(HttpClientTest, KeepsRepeatedHeadersAndFindsThemCaseInsensitively) {
    auto response = test::runTask(client->send({.url = server.url("/json")}));
    // Both values come back in the order they were sent, under a name written in another case; a
    // header that is absent gives an empty optional.
    EXPECT_EQ(response.headerValues("x-multi"), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(response.header("CONTENT-TYPE"), "application/json");
    EXPECT_FALSE(response.header("etag"));
}

TEST_F(HttpClientTest, StatusOutsideTheRuleRaisesBadResponseWithTheStatus) {
    auto error = expectHttpError(client->send({.url = server.url("/fail")}));
    EXPECT_EQ(error.kind(), HttpErrorKind::badResponse);
    EXPECT_EQ(error.kindName(), "badResponse");
    EXPECT_EQ(error.status(), 500);

    // A rule that accepts every status turns the same reply into a normal response with its body.
    // Without one, the 500 above was raised as an error that still carries the status.
    auto response = test::runTask(client->send({.url = server.url("/fail"), .responseType = ResponseType::text,
                                                .validateStatus = [](int) { return true; }}));
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, "broken");
}

TEST_F(HttpClientTest, FollowsRedirects) {
    auto response = test::runTask(client->send({.url = server.url("/redirect")}));
    EXPECT_EQ(response.status, 200);
    // The response reports the address that finally answered, not the one that was asked for.
    EXPECT_EQ(response.url, server.url("/json"));
    EXPECT_EQ(response.json["b"], 1);
}

TEST_F(HttpClientTest, SendsMethodHeadersAndBody) {
    auto response = test::runTask(client->send({.method = "PUT",
                                                .url = server.url("/echo"),
                                                .headers = {{"Content-Type", "application/json"}, {"X-Custom", "yes"}},
                                                .body = R"({"k":"v"})",
                                                .responseType = ResponseType::text}));
    EXPECT_EQ(response.body, R"(PUT|application/json|yes|{"k":"v"})");
}

TEST_F(HttpClientTest, ASilentServerEndsInAReceiveTimeout) {
    // The first argument is the connect timeout and the second the receive timeout. Connecting
    // succeeds at once here, so the one-second limit on receiving is the one that runs out.
    auto quick = createHttpClient(5s, 1s);
    auto error = expectHttpError(quick->send({.url = server.url("/silent")}));
    EXPECT_EQ(error.kind(), HttpErrorKind::receiveTimeout);
    // No response headers arrived, so there is no status to report.
    EXPECT_FALSE(error.status());
}

TEST_F(HttpClientTest, AHandshakeThatNeverCompletesEndsInAConnectionTimeout) {
    // This server accepts the TCP connection but sends nothing, so the TLS handshake started by
    // the https url cannot finish. The handshake counts towards the 500 ms connect limit, and the
    // much longer receive limit shows which of the two ended the request.
    RawServer mute("", RawServer::AfterReply::keepOpen);
    auto quick = createHttpClient(500ms, 5s);
    auto error = expectHttpError(quick->send({.url = "https://127.0.0.1:" + std::to_string(mute.port()) + "/"}));
    EXPECT_EQ(error.kind(), HttpErrorKind::connectionTimeout);
}

TEST_F(HttpClientTest, ARefusedConnectionIsAConnectionError) {
    // The inner block takes a port the system just handed out and closes its server again, so
    // nothing listens there when the request is made.
    int port;
    {
        RawServer closed("", RawServer::AfterReply::close);
        port = closed.port();
    }
    auto error = expectHttpError(client->send({.url = "http://127.0.0.1:" + std::to_string(port) + "/"}));
    EXPECT_EQ(error.kind(), HttpErrorKind::connectionError);
    EXPECT_TRUE(error.underlying());
}

TEST_F(HttpClientTest, ASelfSignedCertificateFailsTheRequest) {
    test::TempDir dir;
    auto identity = test::makeSelfSignedIdentity(dir.path());
    test::LocalHttpServer tlsServer(&identity);
    tlsServer.on("/", [](SoupServerMessage* m, const std::string&) { test::LocalHttpServer::reply(m, 200, "secret"); });
    // The handshake fails before any request is written, so the server's count must stay at 0:
    // nothing was sent to a host whose certificate did not verify.
    auto error = expectHttpError(client->send({.url = tlsServer.url("/")}));
    EXPECT_EQ(error.kind(), HttpErrorKind::badCertificate);
    EXPECT_EQ(tlsServer.requestCount(), 0);
}

TEST_F(HttpClientTest, DownloadsStreamToAFileWithProgress) {
    test::TempDir dir;
    // The test does not create the "sub" directory, so the download has to make it.
    const auto destination = dir.path() / "sub" / "big.bin";
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    auto response = test::runTask(client->download({.url = server.url("/big")}, destination,
                                                   [&](std::int64_t got, std::int64_t total) { progress.emplace_back(got, total); }));
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.empty()) << "a download keeps nothing in memory";
    EXPECT_EQ(std::filesystem::file_size(destination), 300'000u);
    // Guards the use of back() and shows that progress is reported along the way, not just once at
    // the end. The last call must have both numbers at 300,000, the full length.
    ASSERT_GE(progress.size(), 2u) << "a 300 kB body arrives in several chunks";
    EXPECT_EQ(progress.back().first, 300'000);
    EXPECT_EQ(progress.back().second, 300'000);
}

TEST_F(HttpClientTest, DownloadFailuresLeaveNoFile) {
    test::TempDir dir;
    // Promises 1000 bytes, sends 10 and closes, so the download fails after part of the body has
    // arrived. The other case fails on its status, as the fixture has no route for /missing.
    // Neither may leave a file at the destination.
    RawServer truncated("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789", RawServer::AfterReply::close);
    struct Case {
        std::string name;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"404 writes nothing", server.url("/missing")},
        {"truncated body", "http://127.0.0.1:" + std::to_string(truncated.port()) + "/file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto destination = dir.path() / (c.name + ".bin");
        EXPECT_THROW(test::runTask(client->download({.url = c.url}, destination)), HttpError);
        EXPECT_FALSE(std::filesystem::exists(destination));
    }
}

TEST_F(HttpClientTest, ATruncatedBodyInMemoryIsAConnectionError) {
    RawServer truncated("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789", RawServer::AfterReply::close);
    auto error = expectHttpError(
        client->send({.url = "http://127.0.0.1:" + std::to_string(truncated.port()) + "/", .responseType = ResponseType::text}));
    // Headers with status 200 did arrive, yet a body cut short counts as a failed connection and
    // not as a bad response.
    EXPECT_EQ(error.kind(), HttpErrorKind::connectionError);
}

TEST_F(HttpClientTest, ABodyOverItsLimitIsRefusedWhetherItsLengthIsDeclaredOrNot) {
    const std::string body(4096, 'x');
    struct Case {
        const char* label;
        std::string head;
        std::int64_t limit;
        bool refused;
    };
    // The limit is inclusive: 4096 bytes pass a limit of 4096. Without a Content-Length the body
    // ends when the connection closes, so the client can notice the excess only while reading.
    const std::vector<Case> cases = {
        {"declared length over the limit", "Content-Length: 4096\r\n", 1000, true},
        {"undeclared length, read past the limit", "Connection: close\r\n", 1000, true},
        {"exactly the limit", "Content-Length: 4096\r\n", 4096, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new server for each case, hiding the fixture's server of the same name; it lives until
        // the end of the loop body and so outlasts the request.
        RawServer server("HTTP/1.1 200 OK\r\n" + c.head + "\r\n" + body, RawServer::AfterReply::close);
        auto send = client->send({.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/",
                                  .responseType = ResponseType::text,
                                  .maxBodyBytes = c.limit});
        if (!c.refused) {
            EXPECT_EQ(test::runTask(std::move(send)).body, body);
            continue;
        }
        auto error = expectHttpError(std::move(send));
        EXPECT_EQ(error.kind(), HttpErrorKind::badResponse);
        // The status stays 200 although the kind is badResponse, so a caller cannot tell this
        // error from the status alone.
        EXPECT_EQ(error.status(), 200);
        EXPECT_EQ(error.message(), "The response body is larger than " + std::to_string(c.limit) + " bytes.");
    }
}

TEST_F(HttpClientTest, ADownloadWithoutLengthReportsAnUnknownTotal) {
    // The body has no declared length and ends with the connection, so its 6 bytes are a complete
    // download and not a truncated one. The total is then reported as -1.
    RawServer chunked("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabcdef", RawServer::AfterReply::close);
    test::TempDir dir;
    std::int64_t lastTotal = 0;
    test::runTask(client->download({.url = "http://127.0.0.1:" + std::to_string(chunked.port()) + "/"}, dir.path() / "f",
                                   [&](std::int64_t, std::int64_t total) { lastTotal = total; }));
    EXPECT_EQ(lastTotal, -1);
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "f"), 6u);
}

TEST_F(HttpClientTest, GzipBodiesArriveDecodedWhateverTheirCompressedLength) {
    struct Case {
        std::string name;
        std::string path;
        std::string decoded;
    };
    // Taking the compressed length for the decoded size would go wrong both ways: the small body
    // would look truncated, the large one would seem to overrun.
    const std::vector<Case> cases = {
        {"decoded body shorter than the compressed one", "/gzip/small", "0123456789"},
        {"decoded body longer than the compressed one", "/gzip/large", std::string(300'000, 'z')},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = test::runTask(client->send({.url = server.url(c.path), .responseType = ResponseType::text}));
        EXPECT_EQ(response.body, c.decoded);

        // The same url is fetched again into a file, since sending and downloading must both
        // deliver decoded bytes.
        const auto destination = dir.path() / (c.name + ".bin");
        std::int64_t lastReceived = 0;
        std::int64_t lastTotal = 0;
        test::runTask(client->download({.url = server.url(c.path)}, destination, [&](std::int64_t got, std::int64_t total) {
            lastReceived = got;
            lastTotal = total;
        }));
        // file_size throws for a file that does not exist, so a missing one ends the test here
        // with a clear message.
        ASSERT_TRUE(std::filesystem::exists(destination));
        EXPECT_EQ(std::filesystem::file_size(destination), c.decoded.size());
        // Progress counts decoded bytes, so its last value matches the size of the file, 10 or
        // 300,000. A Content-Length was sent, but it measures other bytes, so the total is -1 as
        // if it were unknown.
        EXPECT_EQ(lastReceived, static_cast<std::int64_t>(c.decoded.size()));
        EXPECT_EQ(lastTotal, -1) << "the compressed length is not the total of the decoded bytes";
    }
}
