// The request head parser: what it makes of well-formed heads, when it waits
// for more bytes, and which malformed heads it refuses with which status.
#include "app/http/request_head.h"

#include <gtest/gtest.h>

#include <string>

using namespace brevina;

namespace {

const std::string host = "Host: localhost\r\n";

}  // namespace

TEST(RequestHeadTest, WellFormedHeads) {
    struct Case {
        std::string bytes;
        std::string method, path;
        std::optional<std::string> query;
        int minor;
        bool keepAlive;
        bool hasBody;
    };
    const Case cases[] = {
        {"GET /sdk/a/index.html HTTP/1.1\r\n" + host + "\r\n", "GET", "/sdk/a/index.html", {}, 1, true, false},
        // The path stays percent-encoded (only escapes of unreserved
        // characters are spelled out); the query is kept apart.
        {"GET /sdk/a%20b/%41%2F.js?v=1&w=%41 HTTP/1.1\r\n" + host + "\r\n", "GET", "/sdk/a%20b/A%2F.js", "v=1&w=A", 1,
         true, false},
        // Dot segments go, so the routes never see them.
        {"GET /sdk/a/../../secret.txt HTTP/1.1\r\n" + host + "\r\n", "GET", "/secret.txt", {}, 1, true, false},
        {"GET /sdk//a///b HTTP/1.1\r\n" + host + "\r\n", "GET", "/sdk//a///b", {}, 1, true, false},
        // Bare line feeds, and a blank line left over before the request line.
        {"\r\nHEAD /health HTTP/1.1\n" + std::string("Host: x\n\n"), "HEAD", "/health", {}, 1, true, false},
        // HTTP/1.0 needs no Host and closes unless asked to keep the connection.
        {"GET /health HTTP/1.0\r\n\r\n", "GET", "/health", {}, 0, false, false},
        {"GET /health HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", "GET", "/health", {}, 0, true, false},
        {"GET /health HTTP/1.1\r\n" + host + "Connection: keep-alive, close\r\n\r\n", "GET", "/health", {}, 1, false,
         false},
        // Every Connection field counts, not only the first.
        {"GET /health HTTP/1.1\r\n" + host + "Connection: keep-alive\r\nConnection: close\r\n\r\n", "GET",
         "/health", {}, 1, false, false},
        {"GET /health HTTP/1.0\r\nConnection: te\r\nConnection: keep-alive\r\n\r\n", "GET", "/health", {}, 0,
         true, false},
        // Absolute form: its own path, whatever its authority.
        {"GET https://example.com:8443/sdk/x?q HTTP/1.1\r\n" + host + "\r\n", "GET", "/sdk/x", "q", 1, true, false},
        {"GET http://example.com HTTP/1.1\r\n" + host + "\r\n", "GET", "/", {}, 1, true, false},
        {"OPTIONS * HTTP/1.1\r\n" + host + "\r\n", "OPTIONS", "/", {}, 1, true, false},
        // Bodies: a non-zero length or any transfer coding.
        {"POST /x HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", "POST", "/x", {}, 1, true, true},
        {"POST /x HTTP/1.1\r\n" + host + "Content-Length: 00\r\n\r\n", "POST", "/x", {}, 1, true, false},
        {"POST /x HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", "POST", "/x", {}, 1, true, true},
        // The Host field never changes the path.
        {"GET /health HTTP/1.1\r\nHost: localhost:1234\r\n\r\n", "GET", "/health", {}, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const HeadParse parse = parseRequestHead(c.bytes);
        ASSERT_EQ(parse.state, HeadState::complete) << parse.status;
        EXPECT_EQ(parse.head.method, c.method);
        EXPECT_EQ(parse.head.path, c.path);
        EXPECT_EQ(parse.head.query, c.query);
        EXPECT_EQ(parse.head.minorVersion, c.minor);
        EXPECT_EQ(parse.head.keepAlive(), c.keepAlive);
        EXPECT_EQ(parse.head.hasBody(), c.hasBody);
        // The head ends after its blank line; a body is not part of it.
        EXPECT_EQ(parse.size, c.bytes.size() - (c.bytes.ends_with("hello") ? 5 : 0));
    }
}

TEST(RequestHeadTest, FieldsKeepTheirOrderAndAreFoundWhateverTheirCase) {
    const HeadParse parse =
        parseRequestHead("GET / HTTP/1.1\r\nHost: h\r\nRange:  bytes=0-1 \r\nX-Empty:\r\nrange: bytes=5-\r\n\r\n");
    ASSERT_EQ(parse.state, HeadState::complete);
    EXPECT_EQ(parse.head.header("RANGE"), "bytes=0-1");  // the first of two, white space trimmed
    EXPECT_EQ(parse.head.header("x-empty"), "");
    EXPECT_EQ(parse.head.header("accept"), std::nullopt);
    ASSERT_EQ(parse.head.headers.size(), 4u);
    EXPECT_EQ(parse.head.headers[3].first, "range");
}

// Until its blank line arrives a head is incomplete, however it is cut.
TEST(RequestHeadTest, WaitsForTheWholeHead) {
    const std::string whole = "GET /sdk/a HTTP/1.1\r\n" + host + "Range: bytes=0-\r\n\r\n";
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(parseRequestHead(whole.substr(0, cut)).state, HeadState::incomplete);
    }
    const HeadParse pipelined = parseRequestHead(whole + whole);
    ASSERT_EQ(pipelined.state, HeadState::complete);
    EXPECT_EQ(pipelined.size, whole.size());
}

// The scanner that the connection feeds as bytes arrive is ready exactly when
// the parser would find the head whole, byte by byte and in larger pieces.
TEST(RequestHeadTest, TheScannerFindsTheEndTheParserFinds) {
    const std::string heads[] = {
        "GET /sdk/a HTTP/1.1\r\n" + host + "Range: bytes=0-\r\n\r\n",
        "\r\n\nGET /a HTTP/1.1\nHost: x\n\n",  // blank lines first, bare line feeds
        "GET /a HTTP/1.1\r\n" + host + "X: \r\r\n\r\nnext",
    };
    for (const std::string& head : heads)
        for (std::size_t step : {std::size_t{1}, std::size_t{7}}) {
            SCOPED_TRACE(head + " by " + std::to_string(step));
            HeadScanner scanner;
            std::string buffer;
            std::size_t readyAt = 0;
            for (std::size_t at = 0; at < head.size() && !readyAt;) {
                buffer += head.substr(at, step);
                at += step;
                if (scanner.ready(buffer)) readyAt = buffer.size();
            }
            ASSERT_NE(readyAt, 0u);
            EXPECT_NE(parseRequestHead(buffer).state, HeadState::incomplete);
            if (readyAt > step) EXPECT_EQ(parseRequestHead(buffer.substr(0, readyAt - step)).state, HeadState::incomplete);
        }
    // A head that never ends is ready (for its 431) once it is as long as a head may be.
    HeadScanner scanner;
    const std::string endless(maxRequestHeadSize, 'a');
    EXPECT_FALSE(scanner.ready(std::string_view(endless).substr(0, maxRequestHeadSize - 1)));
    EXPECT_TRUE(scanner.ready(endless));
}

TEST(RequestHeadTest, MalformedHeadsAreRefused) {
    struct Case {
        const char* why;
        std::string bytes;
        int status;
    };
    const Case cases[] = {
        {"no target", "GET HTTP/1.1\r\n" + host + "\r\n", 400},
        {"no version", "GET /\r\n" + host + "\r\n", 400},
        {"a space in the target", "GET /a b HTTP/1.1\r\n" + host + "\r\n", 400},
        {"a control byte in the target", "GET /a\x01 HTTP/1.1\r\n" + host + "\r\n", 400},
        {"a raw non-ASCII byte in the target", "GET /caf\xc3\xa9 HTTP/1.1\r\n" + host + "\r\n", 400},
        {"a malformed escape", "GET /sdk/%zz HTTP/1.1\r\n" + host + "\r\n", 400},
        {"a cut escape", "GET /sdk/%4 HTTP/1.1\r\n" + host + "\r\n", 400},
        {"a relative target", "GET sdk/a HTTP/1.1\r\n" + host + "\r\n", 400},
        {"another scheme", "GET ftp://h/a HTTP/1.1\r\n" + host + "\r\n", 400},
        {"* for GET", "GET * HTTP/1.1\r\n" + host + "\r\n", 400},
        {"a method that is not a token", "G(T / HTTP/1.1\r\n" + host + "\r\n", 400},
        {"not HTTP", "GET / SPDY/1.1\r\n" + host + "\r\n", 400},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n" + host + "\r\n", 505},
        {"HTTP/1.2", "GET / HTTP/1.2\r\n" + host + "\r\n", 505},
        {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", 400},
        {"two Hosts", "GET / HTTP/1.1\r\n" + host + host + "\r\n", 400},
        {"a Host with a path", "GET / HTTP/1.1\r\nHost: evil/x\r\n\r\n", 400},
        {"a field without a colon", "GET / HTTP/1.1\r\n" + host + "Range\r\n\r\n", 400},
        {"a space before the colon", "GET / HTTP/1.1\r\n" + host + "Range : bytes=0-\r\n\r\n", 400},
        {"a folded field", "GET / HTTP/1.1\r\n" + host + "X-A: 1\r\n  2\r\n\r\n", 400},
        {"a control byte in a value", "GET / HTTP/1.1\r\n" + host + "X-A: a\x7f\r\n\r\n", 400},
        {"lengths that disagree", "GET / HTTP/1.1\r\n" + host + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        {"a length that is not a number", "GET / HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n", 400},
        {"a head too long",
         "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(maxRequestHeadSize, 'a') + "\r\n\r\n", 431},
        {"a head too long, still arriving", "GET / HTTP/1.1\r\n" + host + std::string(maxRequestHeadSize, 'a'), 431},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const HeadParse parse = parseRequestHead(c.bytes);
        EXPECT_EQ(parse.state, HeadState::invalid);
        EXPECT_EQ(parse.status, c.status);
    }
}
