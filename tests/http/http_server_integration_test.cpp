// The HTTP layer over real TLS on loopback, driven byte by byte: a client
// writes raw requests and reads everything until the server closes. The
// server runs on a loop thread of its own, as the file server does, with a
// handler that answers each path in one of the ways an exchange can.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/http/http_server.h"
#include "app/runtime/loop_thread.h"
#include "app/server/tls_identity.h"
#include "tests/support/run_loop.h"
#include "tests/support/served_http.h"
#include "tests/support/temp_dir.h"

using namespace brevina;

namespace {

BytesPtr bytesOf(const std::string& text) { return BytesPtr(g_bytes_new(text.data(), text.size())); }

// One answer per path.
Task<void> answer(ServerExchange& exchange) {
    const std::string& path = exchange.request().path;
    if (path == "/simple") {
        exchange.sendSimple(200, "simple");
    } else if (path == "/fixed") {  // a declared length, in two chunks
        exchange.setHeader("content-type", "application/octet-stream");
        exchange.startBody(200, 10);
        if (co_await exchange.appendChunk(bytesOf("01234"))) (void)co_await exchange.appendChunk(bytesOf("56789"));
    } else if (path == "/chunked") {  // no length known in advance
        exchange.startBody(200, std::nullopt);
        if (co_await exchange.appendChunk(bytesOf("hello"))) (void)co_await exchange.appendChunk(bytesOf(" world"));
        exchange.endBody();
    } else if (path == "/short") {  // announces 10 bytes, sends 4
        exchange.startBody(200, 10);
        (void)co_await exchange.appendChunk(bytesOf("0123"));
    } else if (path == "/nocontent") {
        exchange.sendSimple(204, {});
    } else if (path == "/throws") {
        throw std::runtime_error("handler failed");
    }
    // "/silent": returns without an answer.
}

struct Served : test::ServedHttp {
    Served() : ServedHttp(&answer) {}

    // Writes `request` on a new TLS connection and reads until the server
    // closes it (or 10 s pass).
    std::string exchange(const std::string& request) const {
        GSocketClient* client = g_socket_client_new();
        g_socket_client_set_timeout(client, 10);
        GError* error = nullptr;
        GSocketConnection* tcp = g_socket_client_connect_to_host(client, "127.0.0.1", static_cast<guint16>(port),
                                                                 nullptr, &error);
        g_object_unref(client);
        if (!tcp) throw std::runtime_error(error->message);
        GIOStream* tls = g_tls_client_connection_new(G_IO_STREAM(tcp), nullptr, &error);
        g_object_unref(tcp);
        if (!tls) throw std::runtime_error(error->message);
        g_signal_connect(tls, "accept-certificate",
                         G_CALLBACK(+[](GTlsConnection*, GTlsCertificate*, GTlsCertificateFlags) { return TRUE; }),
                         nullptr);
        std::string received;
        if (g_output_stream_write_all(g_io_stream_get_output_stream(tls), request.data(), request.size(), nullptr,
                                      nullptr, &error)) {
            char buffer[16384];
            gssize read;
            while ((read = g_input_stream_read(g_io_stream_get_input_stream(tls), buffer, sizeof buffer, nullptr,
                                               nullptr)) > 0)
                received.append(buffer, static_cast<std::size_t>(read));
        }
        if (error) g_error_free(error);
        g_object_unref(tls);
        return received;
    }
};

// A response as the client saw it: status, fields (names in lower case), body.
struct Response {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body;
    std::optional<std::string> field(const std::string& name) const {
        for (const auto& [n, v] : fields)
            if (n == name) return v;
        return std::nullopt;
    }
};

// Splits what a connection received into its responses; a body is read by
// its Content-Length, its chunks, or (neither) to the end.
std::vector<Response> responsesIn(std::string bytes, bool headRequests = false) {
    std::vector<Response> responses;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find("\r\n\r\n");
        if (end == std::string::npos) throw std::runtime_error("a cut head: " + bytes);
        Response response;
        std::string head = bytes.substr(0, end + 2);
        bytes.erase(0, end + 4);
        response.status = std::stoi(head.substr(9, 3));
        std::size_t line = head.find("\r\n") + 2;
        while (line < head.size()) {
            const std::size_t next = head.find("\r\n", line);
            const std::string text = head.substr(line, next - line);
            const std::size_t colon = text.find(':');
            std::string name = text.substr(0, colon);
            for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
            response.fields.emplace_back(name, text.substr(colon + 2));
            line = next + 2;
        }
        if (headRequests) {
        } else if (const auto length = response.field("content-length")) {
            response.body = bytes.substr(0, std::stoul(*length));
            bytes.erase(0, response.body.size());
        } else if (response.field("transfer-encoding") == "chunked") {
            for (;;) {
                const std::size_t sizeEnd = bytes.find("\r\n");
                const std::size_t size = std::stoul(bytes.substr(0, sizeEnd), nullptr, 16);
                response.body += bytes.substr(sizeEnd + 2, size);
                bytes.erase(0, sizeEnd + 2 + size + 2);
                if (size == 0) break;
            }
        } else {
            response.body = std::exchange(bytes, std::string());
        }
        responses.push_back(std::move(response));
    }
    return responses;
}

const std::string host = "Host: localhost\r\n";

std::string get(const std::string& path, const std::string& extra = {}) {
    return "GET " + path + " HTTP/1.1\r\n" + host + extra + "\r\n";
}

}  // namespace

// Every way of answering, each on a connection that then asks to close.
TEST(HttpServerTest, EachKindOfAnswerIsFramedRight) {
    Served served;
    struct Case {
        std::string path;
        int status;
        std::string body;
        std::optional<std::string> length;
        std::optional<std::string> coding;
    };
    const Case cases[] = {
        {"/simple", 200, "simple", "6", {}},
        {"/fixed", 200, "0123456789", "10", {}},
        {"/chunked", 200, "hello world", {}, "chunked"},
        {"/nocontent", 204, "", {}, {}},  // no body, so neither a length nor a coding
        {"/silent", 500, "Internal Server Error", "21", {}},
        {"/throws", 500, "Internal Server Error", "21", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto responses = responsesIn(served.exchange(get(c.path, "Connection: close\r\n")));
        ASSERT_EQ(responses.size(), 1u);
        const Response& r = responses[0];
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.field("content-length"), c.length);
        EXPECT_EQ(r.field("transfer-encoding"), c.coding);
        EXPECT_EQ(r.field("connection"), "close");
        EXPECT_EQ(r.field("access-control-allow-origin"), "*");
        EXPECT_TRUE(r.field("date"));
    }
}

// Requests sent together are answered in order on one connection; it stays
// open until a request asks to close it.
TEST(HttpServerTest, KeepAliveAndPipelining) {
    Served served;
    const auto responses =
        responsesIn(served.exchange(get("/chunked") + get("/fixed") + get("/silent") + get("/simple", "Connection: close\r\n") +
                                    get("/never-read")));
    ASSERT_EQ(responses.size(), 4u);
    EXPECT_EQ(responses[0].body, "hello world");
    EXPECT_EQ(responses[1].body, "0123456789");
    EXPECT_EQ(responses[2].status, 500);
    EXPECT_EQ(responses[3].body, "simple");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(responses[i].field("connection"), std::nullopt) << i;
}

// HEAD answers announce their body without sending it, so the next answer on
// the connection starts right after the head.
TEST(HttpServerTest, HeadAnswersAnnounceTheirBodyOnly) {
    Served served;
    const std::string head = "HEAD /fixed HTTP/1.1\r\n" + host + "\r\n";
    const auto responses =
        responsesIn(served.exchange(head + "HEAD /chunked HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n"), true);
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[0].field("content-length"), "10");
    // A body of unknown length is announced as its GET would send it, not as empty.
    EXPECT_EQ(responses[1].field("content-length"), std::nullopt);
    EXPECT_EQ(responses[1].field("transfer-encoding"), "chunked");
}

TEST(HttpServerTest, Http10Clients) {
    Served served;
    // Closed after each answer unless kept alive; a body of unknown length
    // goes raw and ends with the connection.
    auto responses = responsesIn(served.exchange("GET /fixed HTTP/1.0\r\n\r\nGET /simple HTTP/1.0\r\n\r\n"));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].body, "0123456789");
    responses = responsesIn(served.exchange("GET /simple HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
                                            "GET /chunked HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[0].field("connection"), "keep-alive");
    EXPECT_EQ(responses[1].field("transfer-encoding"), std::nullopt);
    EXPECT_EQ(responses[1].body, "hello world");
}

// A malformed head is answered with its status and the connection closed:
// nothing after it is read as a request.
TEST(HttpServerTest, MalformedHeadsAreAnsweredAndTheConnectionClosed) {
    Served served;
    struct Case {
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"GET /sdk/%zz HTTP/1.1\r\n" + host + "\r\n", 400},
        {"GET / HTTP/1.1\r\n\r\n", 400},
        {"GARBAGE\r\n\r\n", 400},
        {"GET / HTTP/3.0\r\n" + host + "\r\n", 505},
        {"GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const auto responses = responsesIn(served.exchange(c.request + get("/simple")));
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_EQ(responses[0].status, c.status);
        EXPECT_EQ(responses[0].field("connection"), "close");
        EXPECT_EQ(responses[0].field("access-control-allow-origin"), "*");
    }
}

// A request body is never read as the next request: the answer closes the
// connection.
TEST(HttpServerTest, ARequestWithABodyEndsTheConnection) {
    Served served;
    const std::string post = "POST /simple HTTP/1.1\r\n" + host + "Content-Length: 27\r\n\r\n" + get("/fixed");
    const auto responses = responsesIn(served.exchange(post));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].body, "simple");
    EXPECT_EQ(responses[0].field("connection"), "close");
}

// A body cut short of its announced length ends with the connection: the
// client gets fewer bytes than announced, never more or others.
TEST(HttpServerTest, ABodyCutShortClosesTheConnection) {
    Served served;
    const std::string received = served.exchange(get("/short") + get("/simple"));
    const std::size_t end = received.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(received.find("Content-Length: 10"), std::string::npos);
    EXPECT_EQ(received.substr(end + 4), "0123");
}
