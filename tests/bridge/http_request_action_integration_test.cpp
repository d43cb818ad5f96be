// DART_HTTP_REQUEST through the dispatcher's client against real servers on loopback.
#include <gtest/gtest.h>

#include "app/storage/base64.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/support/local_http_server.h"

using namespace brevina;
using test::LocalHttpServer;
using test::LogCapture;

namespace {

// The tests send messages through request(), which adds the action name, and check the JSON that
// comes back from the dispatcher. The fixture's server answers fixed paths, and its /echo handler
// also records what arrived, so a test can compare what was asked with what went over the wire. A
// reply has one of two shapes: status, payload and headers when a server answered, whatever the
// status, or status 0 with an error text when no response was had.
struct Seen {
    std::string method;
    std::string body;
    // Empty when the request carried no such header, and the same holds for custom.
    std::string contentType;
    std::string custom;
};

class HttpRequestActionTest : public ::testing::Test {
protected:
    HttpRequestActionTest() {
        server.on("/echo", [this](SoupServerMessage* message, const std::string&) {
            SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
            SoupMessageBody* body = soup_server_message_get_request_body(message);
            const char* type = soup_message_headers_get_one(headers, "Content-Type");
            const char* custom = soup_message_headers_get_one(headers, "X-Custom");
            // The body is copied by length, so a zero byte would not cut it short. The header
            // lookups give null for an absent header, which a std::string cannot be built from,
            // hence the fallback to "".
            seen.push_back({soup_server_message_get_method(message), std::string(body->data, body->length),
                            type ? type : "", custom ? custom : ""});
            LocalHttpServer::reply(message, 200, "ok");
        });
        server.on("/missing", [](SoupServerMessage* message, const std::string&) {
            LocalHttpServer::reply(message, 404, "no such page");
        });
        // Serves two tests: the doubled header for joining, and the empty body for the base64
        // case.
        server.on("/repeated", [](SoupServerMessage* message, const std::string&) {
            LocalHttpServer::reply(message, 200, "", "text/plain", {{"X-Multi", "one"}, {"X-Multi", "two"}});
        });
        server.on("/binary", [](SoupServerMessage* message, const std::string&) {
            // The explicit length is needed because the first byte is zero; built from the bare
            // literal, the string would be empty.
            LocalHttpServer::reply(message, 200, std::string("\x00\xff\x80 bin", 7), "application/octet-stream");
        });
        server.on("/latin1", [](SoupServerMessage* message, const std::string&) {
            // 0xE9 is a letter in the declared charset but not valid UTF-8 on its own.
            LocalHttpServer::reply(message, 200, "caf\xe9", "text/plain; charset=iso-8859-1");
        });
    }

    // Dereferences the reply without a check, so it suits only messages that get one.
    Json request(Json message) {
        message["action"] = "DART_HTTP_REQUEST";
        return *test::call(dispatcher, std::move(message));
    }

    LocalHttpServer server;
    std::vector<Seen> seen;
    BridgeDispatcher dispatcher{nullptr, {}};
};

}  // namespace

// The whole reply is compared, so it may hold no payload or headers key. The request count shows
// that the check comes before any network traffic.
TEST_F(HttpRequestActionTest, MissingUrlRepliesWithoutARequest) {
    LogCapture log;
    EXPECT_EQ(request(Json{{"payload", {{"responseType", "bytes"}}}}),
              Json::parse(R"({"status": 0, "error": "Missing url"})"));
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(server.requestCount(), 0);
}

// Methods go out in upper case. A string body is sent as it is with no content type, while an
// object or list is serialised and labelled application/json, unless the message names a content
// type in any letter case: the list [1,2] goes out as text/x-list.
TEST_F(HttpRequestActionTest, MethodsAndBodies) {
    struct Case {
        const char* name;
        Json message;
        Seen expected;
    };
    const Case cases[] = {
        {"absent method", Json::object(), {"GET", "", "", ""}},
        {"lower-case method", Json{{"method", "post"}, {"body", "plain text"}}, {"POST", "plain text", "", ""}},
        {"object body", Json{{"method", "PUT"}, {"body", {{"a", 1}}}}, {"PUT", R"({"a":1})", "application/json", ""}},
        {"list body with a content type",
         Json{{"method", "post"}, {"body", {1, 2}}, {"headers", {{"content-type", "text/x-list"}, {"X-Custom", "c"}}}},
         {"POST", "[1,2]", "text/x-list", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that the size check below proves exactly one request for this
        // case.
        seen.clear();
        Json message = c.message;
        message["url"] = server.url("/echo");
        const Json reply = request(message);
        EXPECT_EQ(reply["status"], 200);
        EXPECT_EQ(reply["payload"], "ok");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, c.expected.method);
        EXPECT_EQ(seen[0].body, c.expected.body);
        EXPECT_EQ(seen[0].contentType, c.expected.contentType);
        EXPECT_EQ(seen[0].custom, c.expected.custom);
    }
}

TEST_F(HttpRequestActionTest, EveryStatusIsAResponse) {
    LogCapture log;
    const Json reply = request(Json{{"url", server.url("/missing")}});
    EXPECT_EQ(reply["status"], 404);
    EXPECT_EQ(reply["payload"], "no such page");
    EXPECT_EQ(reply["headers"]["content-type"], "text/plain");
    // With a 404 the page must look at the status, as neither key marks the reply as failed.
    EXPECT_FALSE(reply.contains("error"));
    EXPECT_FALSE(reply.contains("success"));
    EXPECT_TRUE(log.lines.empty());
    // Keys in the order status, payload, headers.
    EXPECT_EQ(reply.begin().key(), "status");
    // A Json that sorted its keys would start with headers, so these two checks also depend on
    // insertion order being kept.
    EXPECT_EQ(std::next(reply.begin()).key(), "payload");
}

TEST_F(HttpRequestActionTest, RepeatedHeadersAreJoined) {
    const Json reply = request(Json{{"url", server.url("/repeated")}});
    // The name comes back in lower case and the values in the order they were sent.
    EXPECT_EQ(reply["headers"]["x-multi"], "one, two");
}

TEST_F(HttpRequestActionTest, BodiesAsTextOrBase64) {
    struct Case {
        const char* path;
        Json payload;
        std::string expected;
    };
    const Case cases[] = {
        {"/binary", Json{{"responseType", "bytes"}}, base64::encode(std::string("\x00\xff\x80 bin", 7))},
        {"/repeated", Json{{"responseType", "bytes"}}, ""},
        // A payload that is not an object, or another type, asks for text.
        {"/missing", Json("bytes"), "no such page"},
        {"/missing", Json{{"responseType", "text"}}, "no such page"},
        // Bytes that are not UTF-8 still become text the page can take.
        {"/latin1", Json::object(), "caf\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Json reply = request(Json{{"url", server.url(c.path)}, {"payload", c.payload}});
        // An empty body encodes to an empty string, not null. For /latin1 the declared charset is
        // not applied: the byte 0xE9 becomes the replacement character EF BF BD, where decoding
        // would have given C3 A9.
        EXPECT_EQ(reply["payload"], c.expected);
    }
}

TEST_F(HttpRequestActionTest, TransportFailuresReplyStatusZero) {
    test::TempDir dir;
    // The client has no reason to accept a self-signed certificate, so the handshake fails. The
    // identity is declared before the server that takes its address and so outlives it.
    const auto identity = test::makeSelfSignedIdentity(dir.path());
    LocalHttpServer tlsServer(&identity);
    tlsServer.on("/", [](SoupServerMessage* message, const std::string&) { LocalHttpServer::reply(message, 200, "secret"); });

    struct Case {
        const char* name;
        std::string url;
    };
    const Case cases[] = {
        {"certificate that does not verify", tlsServer.url("/")},
        {"malformed url", "not a url"},
        {"refused connection", "http://127.0.0.1:1/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps the count below at one.
        LogCapture log;
        const Json reply = request(Json{{"url", c.url}});
        EXPECT_EQ(reply["status"], 0);
        ASSERT_TRUE(reply["error"].is_string());
        EXPECT_FALSE(reply["error"].get<std::string>().empty());
        EXPECT_FALSE(reply.contains("payload"));
        // The log line carries the same text as the reply.
        EXPECT_EQ(log.count("Bridge", "ERR", "DART_HTTP_REQUEST: " + reply["error"].get<std::string>()), 1u);
    }
    EXPECT_EQ(tlsServer.requestCount(), 0) << "nothing reaches a server whose certificate failed";
}
