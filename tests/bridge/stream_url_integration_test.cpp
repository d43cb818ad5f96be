// GET_STREAM_URL and the "/stream/" route on the real file server: decrypted
// bytes checked against files encrypted by the openssl command line, for
// local files and for sources behind a real HTTP server, and the URLs' end
// with their stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/media/stream_route.h"
#include "app/media/stream_session_registry.h"
#include "app/runtime/clock.h"
#include "app/server/file_server.h"
#include "app/server/range_header.h"
#include "app/server/tls_identity.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/server/file_server_test_support.h"
#include "app/runtime/gio_awaiter.h"
#include "tests/support/local_http_server.h"
#include "tests/support/run_program.h"
#include "tests/support/secret_log_watch.h"
#include "tests/support/temp_dir.h"

using namespace brevina;
using test::LocalHttpServer;
using test::LogCapture;
namespace fs = std::filesystem;

namespace {

// 16 bytes, to match the -aes-128-ctr that opensslEncrypt passes to openssl.
const std::string keyHex = "000102030405060708090a0b0c0d0e0f";
// The low half of the counter wraps after 16 blocks, so ranges past the first
// 256 bytes depend on the carry into the high half.
const std::string ivHex = "f0f1f2f3f4f5f6f7fffffffffffffff0";
// The iv of segment 7 under the rule of numbered segments.
const std::string segment7IvHex = "f0f1f2f3f4f5f6f70000000000000007";

// Every log line of this program is searched for the keys, ivs, tokens and
// signed queries that its tests use.
const bool watched = [] {
    // These values are known at start-up and are registered here, after their definitions, so that
    // they are already initialised. Stream tokens exist only once a URL has been made; streamUrl
    // registers those.
    for (const std::string& secret : {keyHex, ivHex, segment7IvHex}) test::SecretLogWatch::remember(secret);
    return true;
}();

// 600001 is 37500 blocks of 16 bytes and one byte more, so the last block holds a single byte.
constexpr std::size_t plainSize = 600'001;  // over two chunks of the server, not a whole number of blocks

std::string plaintext() {
    // The seed is fixed and the standard defines the sequence of mt19937, so the bytes are the
    // same in each run and a failure can be repeated.
    std::mt19937 generator(7);
    std::string bytes(plainSize, '\0');
    for (char& b : bytes) b = static_cast<char>(generator());
    return bytes;
}

// `plain` encrypted by the openssl command line.
std::string opensslEncrypt(const std::string& plain, const std::string& ivText) {
    // Using a separate program keeps the expected data independent of the application's own cipher
    // code: an error in its counter handling cannot cancel itself out.
    test::TempDir dir;
    test::writeFile(dir.path() / "plain", plain);
    const test::ProgramResult result =
        test::runProgram({"openssl", "enc", "-aes-128-ctr", "-K", keyHex, "-iv", ivText, "-nosalt", "-in",
                          (dir.path() / "plain").string(), "-out", (dir.path() / "encrypted").string()});
    // Thrown, not asserted, because this runs in the fixture's member initialisers, where a fatal
    // assertion has no void function to return from.
    if (result.status != 0) throw std::runtime_error("openssl enc failed: " + result.err);
    return test::readFile(dir.path() / "encrypted");
}

// The application's file server, started once with its stream route.
int serverPort() {
    // A static local starts the server on the first call and gives later tests the same port. The
    // route is set before the start, so no request can arrive while it is absent.
    static const int port = [] {
        test::testStorage();
        FileServer::instance().setStreamRoute(serveStreamRoute);
        return test::runTask(FileServer::instance().start());
    }();
    return port;
}

// Two servers take part: the application's file server, shared by the tests, and a per-test origin
// that plays the remote host. A test gets a stream URL through the dispatcher, requests it with
// the trusting client and compares the body with `plain`.
class StreamUrlTest : public ::testing::Test {
protected:
    StreamUrlTest() {
        test::clearTestStorage();
        // The server is started before the client is built, because the client trusts the
        // certificate from the server's identity files under the storage root.
        port = serverPort();
        client = test::clientTrusting(serverIdentityFiles(storage.rootPath()).certificate);
        origin.on("/cdn/", [this](SoupServerMessage* message, const std::string& path) { serveOrigin(message, path); });
        streamId = openStream();
    }
    // This also runs after a test that has already disposed of the stream, so closing an unknown
    // id has to be harmless.
    ~StreamUrlTest() override { StreamSessionRegistry::instance().closeSession(streamId); }

    // A CDN that answers single ranges of its encrypted files.
    void serveOrigin(SoupServerMessage* message, const std::string& path) {
        const char* range = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "range");
        // Recorded before the path is looked at, so requests that end in 404 count too. A request
        // without a Range header adds an empty string, which keeps one entry per request.
        originRanges.push_back(range ? range : "");
        const std::string* body = path.ends_with("lesson.mp4")    ? &encryptedWhole
                                  : path.ends_with("clip___7.ts") ? &encryptedSegment7
                                                                  : nullptr;
        if (!body) return LocalHttpServer::reply(message, 404, "gone");
        // For "bytes=16-31" the answer is status 206, 16 bytes and "bytes 16-31/600001". Without a
        // header the whole file goes out with 200.
        const RangeAnswer answer =
            answerRange(range ? std::optional<std::string_view>(range) : std::nullopt, body->size());
        if (answer.kind == RangeAnswerKind::wholeFile) return LocalHttpServer::reply(message, 200, *body, "video/mp4");
        if (answer.kind == RangeAnswerKind::unsatisfiable) return LocalHttpServer::reply(message, 416, "");
        LocalHttpServer::reply(message, 206, body->substr(answer.first, answer.length()), "video/mp4",
                               {{"Content-Range", "bytes " + std::to_string(answer.first) + "-" +
                                                      std::to_string(answer.last) + "/" +
                                                      std::to_string(body->size())}});
    }

    Json act(const char* action, Json payload) {
        return *test::call(dispatcher, Json{{"action", action}, {"payload", std::move(payload)}});
    }
    // A reply without a streamId yields a JSON null here, and turning that into a string throws,
    // so a failed init stops the test at once.
    std::string openStream() {
        return act("INIT_STREAM", Json{{"assetId", "lesson"}, {"keyHex", keyHex}, {"ivHex", ivHex}})["streamId"];
    }
    // Puts the fixture's own stream id into the payload, overwriting one passed in. A test that
    // needs another session has to call act itself.
    std::string streamUrl(Json payload) {
        payload["streamId"] = streamId;
        const Json reply = act("GET_STREAM_URL", std::move(payload));
        EXPECT_EQ(reply["success"], true) << reply.dump();
        std::string url = reply.value("url", "");
        // Eight is the length of "/stream/". The token runs from there to the next slash, and is
        // handed to the log watch before the URL is requested.
        const std::size_t token = url.find("/stream/") + 8;
        test::SecretLogWatch::remember(url.substr(token, url.find('/', token) - token));
        return url;
    }

    HttpResponse get(const std::string& url, HttpHeaders headers = {}, std::string method = "GET") {
        HttpRequest request = test::plainRequest(std::move(method), url, std::move(headers));
        // Collects the whole body before the task ends. The test of slow delivery needs the stream
        // type instead and builds its own request.
        request.responseType = ResponseType::bytes;
        return test::runTask(client->send(std::move(request)));
    }

    std::string local(const std::string& path) const { return "https://localhost:" + std::to_string(port) + path; }

    LocalStorageService& storage = test::testStorage();
    int port = 0;
    std::unique_ptr<HttpClient> client;
    LocalHttpServer origin;
    // Range headers received under "/cdn/", in order of arrival. Tests use the count to tell
    // whether the origin was asked, and clear it between requests where that matters.
    std::vector<std::string> originRanges;
    BridgeDispatcher dispatcher{nullptr, {}};
    std::string streamId;
    // Has to stay above the two encrypted copies: members are initialised in order of declaration,
    // and both initialisers read it.
    const std::string plain = plaintext();
    const std::string encryptedWhole = opensslEncrypt(plain, ivHex);
    const std::string encryptedSegment7 = opensslEncrypt(plain, segment7IvHex);
};

}  // namespace

TEST_F(StreamUrlTest, DecryptedBytesMatchOpensslForEveryRangeAndSource) {
    test::writeFile(*storage.filePath(StorageNamespace::downloadedFiles, "course/lesson.mp4"), encryptedWhole);
    // A directory apart from the downloads storage, reached through the "/__custom" route by its
    // absolute path.
    test::TempDir outside;
    test::writeFile(outside.path() / "clip___7.ts", encryptedSegment7);

    struct Source {
        const char* name;
        std::string url;
        bool remote;
    };
    // Two sources have ___7 in their name and are encrypted with the segment's iv, so the base iv
    // would give wrong bytes. In the last one the name is added after the URL was made, which
    // means the iv has to be chosen per request.
    const Source sources[] = {
        {"downloaded file", streamUrl({{"url", local("/downloaded-files/course/lesson.mp4")}}), false},
        {"custom path, numbered segment", streamUrl({{"url", local("/__custom" + outside.path().string() + "/clip___7.ts")}}), false},
        {"remote", streamUrl({{"url", origin.url("/cdn/lesson.mp4")}}), true},
        {"remote under a base", streamUrl({{"baseUrl", origin.url("/cdn/")}}) + "clip___7.ts", true},
    };
    struct Range {
        std::string header;  // empty: none
        std::uint64_t first;
        std::uint64_t last;
    };
    // The short ranges cover a whole block, the inside of one, and two bytes across a boundary.
    // "bytes=-33" starts at 599968, which is exactly block 37498. In the last range the end lies
    // past the file and is cut to 600000, leaving one byte. Ranges beyond byte 256 need the
    // counter's carry.
    const Range ranges[] = {
        {"", 0, plainSize - 1},
        {"bytes=0-", 0, plainSize - 1},
        {"bytes=0-15", 0, 15},
        {"bytes=1-14", 1, 14},
        {"bytes=15-16", 15, 16},
        {"bytes=17-4100", 17, 4100},
        {"bytes=262140-524300", 262140, 524300},  // across the server's chunks
        {"bytes=599990-", 599990, plainSize - 1},
        {"bytes=-33", plainSize - 33, plainSize - 1},
        {"bytes=600000-700000", 600000, plainSize - 1},
    };
    for (const Source& source : sources) {
        for (const Range& range : ranges) {
            SCOPED_TRACE(std::string(source.name) + " " + range.header);
            // The check on the origin below counts requests of this one range, so the entries of
            // the previous round must go.
            originRanges.clear();
            HttpHeaders headers;
            if (!range.header.empty()) headers.emplace_back("Range", range.header);
            const HttpResponse response = get(source.url, headers);
            const bool partial = !range.header.empty();
            // "bytes=0-" covers the whole file but still asks for a range, so it is answered with
            // 206.
            ASSERT_EQ(response.status, partial ? 206 : 200);
            // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both bodies, up to 600001
            // bytes each, when they differ.
            EXPECT_TRUE(response.body == plain.substr(range.first, range.last - range.first + 1))
                << "bodies of " << response.body.size() << " bytes differ";
            if (partial)
                EXPECT_EQ(response.header("content-range"), "bytes " + std::to_string(range.first) + "-" +
                                                                std::to_string(range.last) + "/" +
                                                                std::to_string(plainSize));
            EXPECT_EQ(response.header("access-control-allow-origin"), "*");
            EXPECT_EQ(response.header("accept-ranges"), "bytes");
            EXPECT_EQ(response.header("cache-control"), "no-store");  // no browser cache keeps clear bytes
            // A suffix range names no first byte, so what to ask of the origin cannot be read from
            // the header alone; those are left out here.
            if (source.remote && partial && !range.header.starts_with("bytes=-")) {
                // The origin is asked from the block boundary at or before the first byte.
                ASSERT_EQ(originRanges.size(), 1u);
                // The keystream is made in blocks of 16, so decryption has to begin at a block's
                // start. For first = 17 the origin is asked from 16, for 599990 from 599984, and
                // the extra leading bytes must not reach the player.
                EXPECT_TRUE(originRanges[0].starts_with("bytes=" + std::to_string(range.first / 16 * 16) + "-"))
                    << originRanges[0];
            }
        }
    }
}

// Reads from `stream` until `atLeast` bytes have come, or to its end (atLeast 0).
Task<std::string> readFrom(GInputStream* stream, std::size_t atLeast) {
    // The caller keeps `stream` alive until the task is done. Pieces are up to 65536 bytes and are
    // appended whole, so the result can be longer than atLeast.
    std::string received;
    for (;;) {
        GBytes* piece = co_await gioAsync(
            [stream](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
                g_input_stream_read_bytes_async(stream, 65536, G_PRIORITY_DEFAULT, c, cb, data);
            },
            [](GObject* source, GAsyncResult* result, GError** error) {
                return g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error);
            });
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(piece, &size));
        // GBytes may return a null pointer for an empty piece; the empty literal stands in, as
        // append needs a valid pointer.
        received.append(data ? data : "", size);
        g_bytes_unref(piece);
        // An empty piece marks the end of the stream. With atLeast 0 that is the one condition
        // that stops the loop.
        if (size == 0 || (atLeast > 0 && received.size() >= atLeast)) co_return received;
    }
}

TEST_F(StreamUrlTest, RemoteBytesGoOutAsTheyArriveWithoutADeclaredLength) {
    // The origin sends the first half, chunked, and holds the rest back until
    // the player has had decrypted bytes of the first half.
    const std::size_t half = plainSize / 2;
    // Set by the handler and used further down to finish the response by hand.
    SoupServerMessage* held = nullptr;
    origin.on("/slow/", [&](SoupServerMessage* message, const std::string&) {
        soup_server_message_set_status(message, 200, nullptr);
        // Chunked encoding lets the origin answer without a length. As the body is not marked
        // complete, the connection stays open once the first 300000 bytes are sent.
        soup_message_headers_set_encoding(soup_server_message_get_response_headers(message), SOUP_ENCODING_CHUNKED);
        soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY,
                                 encryptedWhole.data(), half);
        held = message;
    });
    HttpRequest request = test::plainRequest("GET", streamUrl({{"url", origin.url("/slow/lesson.mp4")}}));
    // The bytes type would wait for the end of a body that is finished further down in this same
    // function, so the test would hang.
    request.responseType = ResponseType::stream;
    HttpResponse response = test::runTask(client->send(std::move(request)));
    ASSERT_EQ(response.status, 200);
    // The origin gave no length, so the file server has none to pass on.
    EXPECT_FALSE(response.header("content-length"));

    const std::string first = test::runTask(readFrom(response.stream.get(), 16 * 1024));
    ASSERT_GE(first.size(), 16u * 1024);
    // More than half would mean bytes the origin has not sent yet.
    ASSERT_LE(first.size(), half);
    EXPECT_TRUE(first == plain.substr(0, first.size()));

    ASSERT_NE(held, nullptr);
    SoupMessageBody* body = soup_server_message_get_response_body(held);
    // Append, complete, then unpause: the resumed server has to find both the second half and the
    // end mark, otherwise the last read would not see an end of stream.
    soup_message_body_append(body, SOUP_MEMORY_COPY, encryptedWhole.data() + half, plainSize - half);
    soup_message_body_complete(body);
    soup_server_message_unpause(held);
    // Zero reads to the end, which also shows that the finished origin closes the player's stream.
    const std::string rest = test::runTask(readFrom(response.stream.get(), 0));
    EXPECT_TRUE(first + rest == plain) << "got " << first.size() + rest.size() << " bytes";
}

// The program's real pattern: the server thread streams a remote source
// (its HTTP client starts and cancels connect timers there) while the main
// loop runs timers of its own. Every range arrives whole and decrypted, and
// every main-loop timer fires on the main thread. Also run under
// ThreadSanitizer (make check-threads).
TEST_F(StreamUrlTest, RemotePlaybackWhileTheMainLoopRunsItsOwnTimers) {
    const std::string url = streamUrl({{"url", origin.url("/cdn/lesson.mp4")}});
    const auto mainThread = std::this_thread::get_id();
    int fired = 0;
    bool elsewhere = false;
    std::vector<Timer> ticking;
    // A std::function, because the callback has to start the next timer through the same object.
    // `slot` is captured by value since the parameter is gone when the timer fires; the rest is
    // captured by reference and has to outlive the timers.
    std::function<void(std::size_t)> rearm = [&](std::size_t slot) {
        ticking[slot] = Timer(Clock::real(), Millis(1), [&, slot] {
            ++fired;
            elsewhere = elsewhere || std::this_thread::get_id() != mainThread;
            rearm(slot);
        });
    };
    // Sized before the first timer is armed, so that no slot moves while callbacks assign into it.
    ticking.resize(8);
    for (std::size_t slot = 0; slot < ticking.size(); ++slot) rearm(slot);

    for (int request = 0; request < 12; ++request) {
        // Steps of 37000 leave a remainder of 8 modulo 16, so odd-numbered requests start in the
        // middle of a block and even ones on a boundary. The last range ends at 407000 + 20077 =
        // 427077, well inside the file.
        const std::size_t first = static_cast<std::size_t>(request) * 37'000;
        const std::size_t last = first + 20'000 + static_cast<std::size_t>(request) * 7;
        SCOPED_TRACE(first);
        const HttpResponse response = get(url, {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)}});
        ASSERT_EQ(response.status, 206);
        EXPECT_TRUE(response.body == plain.substr(first, last - first + 1));
    }
    // Stops the timers before the results are read and before the variables their callbacks refer
    // to go out of scope.
    ticking.clear();
    // Guards the next check, which would also pass if no timer had ever run.
    EXPECT_GT(fired, 0);
    EXPECT_FALSE(elsewhere);
}

TEST_F(StreamUrlTest, ContentTypeComesFromTheInnerName) {
    test::writeFile(*storage.filePath(StorageNamespace::downloadedFiles, "course/lesson.mp4"), encryptedWhole);
    const std::string url = streamUrl({{"url", local("/downloaded-files/course/lesson.mp4")}});
    EXPECT_TRUE(url.starts_with(local("/stream/")) && url.ends_with("/lesson.mp4")) << url;
    EXPECT_EQ(get(url, {}, "HEAD").header("content-type"), "video/mp4");
    // The query of the source is no part of its name, so the type is still taken from the .mp4
    // ending.
    EXPECT_EQ(get(streamUrl({{"url", origin.url("/cdn/lesson.mp4?sig=1")}}), {}, "HEAD").header("content-type"),
              "video/mp4");
}

TEST_F(StreamUrlTest, UnknownEndedAndEscapingUrlsGet404) {
    test::writeFile(*storage.filePath(StorageNamespace::downloadedFiles, "course/lesson.mp4"), encryptedWhole);
    const std::string source = local("/downloaded-files/course/lesson.mp4");
    const std::string url = streamUrl({{"url", source}});
    EXPECT_EQ(streamUrl({{"url", source}}), url);  // one token per source
    const std::string base = streamUrl({{"baseUrl", local("/downloaded-files/course/")}});
    // Both URLs are shown to work first, so that a 404 below means a refusal and not a broken
    // setup.
    ASSERT_EQ(get(url).status, 200);
    ASSERT_EQ(get(base + "lesson.mp4").status, 200);

    std::string wrongToken = url;
    const std::size_t tokenAt = local("/stream/").size();
    // Changes one character of the token to a different one, whichever it was: '0' becomes '1',
    // anything else becomes '0'. The length stays the same.
    wrongToken[tokenAt] = wrongToken[tokenAt] == '0' ? '1' : '0';
    // The two climbs name course/lesson.mp4, a file that exists, so their 404 is not due to a
    // missing file. The last entry is the bare base, which names a directory.
    for (const std::string& bad : {wrongToken, local("/stream/"), local("/stream/x"), base + "../course/lesson.mp4",
                                   base + "%2E%2E/course/lesson.mp4", base + "missing.mp4", base}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(get(bad).status, 404);
    }

    // Ends the URL form and the base form together, since both belong to the stream.
    act("DISPOSE_STREAM", {{"streamId", streamId}});
    EXPECT_EQ(get(url).status, 404);
    EXPECT_EQ(get(base + "lesson.mp4").status, 404);
}

TEST_F(StreamUrlTest, UrlsEndWithTheSessionsExpiry) {
    test::writeFile(*storage.filePath(StorageNamespace::downloadedFiles, "course/lesson.mp4"), encryptedWhole);
    VirtualClock clock;
    // Installed before the session is opened, so that its idle time is measured from the start on
    // the virtual clock. The fixture's own session was opened earlier, on the real one.
    Clock::install(&clock);
    const std::string id = openStream();
    const Json reply = act("GET_STREAM_URL", {{"streamId", id}, {"url", local("/downloaded-files/course/lesson.mp4")}});
    const std::string url = reply.value("url", "");
    EXPECT_EQ(get(url).status, 200);
    clock.advance(StreamSessionRegistry::idleLimit - std::chrono::minutes(1));
    EXPECT_EQ(get(url).status, 200);  // each request counts as use
    // Counted from the request just above, the session has now been idle for one minute more than
    // the limit.
    clock.advance(StreamSessionRegistry::idleLimit + std::chrono::minutes(1));
    EXPECT_EQ(get(url).status, 404);
    // The clock is a local variable and must be taken back before it dies. The checks above are
    // EXPECTs, so a failing one still reaches this line; a fatal assertion would return past it.
    Clock::install(nullptr);
}

TEST_F(StreamUrlTest, FailingOriginsGet502WithoutTheKeyInTheLog) {
    // One origin answers with 404, the other address refuses the connection. Making the URL
    // succeeds in both cases, because a remote source is contacted when the player asks for bytes;
    // the player gets 502 for both.
    const std::string sources[] = {origin.url("/cdn/gone.mp4"), "http://127.0.0.1:1/nothing/listens.mp4"};
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        LogCapture log;
        EXPECT_EQ(get(streamUrl({{"url", source}})).status, 502);
        EXPECT_EQ(test::countContaining(log, "Stream source " + source + " failed"), 1u);
        for (const std::string& line : log.lines()) EXPECT_EQ(line.find(keyHex), std::string::npos) << line;
    }
}

TEST_F(StreamUrlTest, FailuresOfTheAction) {
    const std::string missingFile = local("/downloaded-files/course/none.mp4");
    struct Case {
        Json payload;
        Json reply;
    };
    // Sent through act, since streamUrl would fill in the missing streamId. In the second case
    // neither the session nor the file exists and the reply names the session, so that check comes
    // first. The third shows that a local file is looked for when the URL is made.
    const Case cases[] = {
        {{{"url", missingFile}}, {{"success", false}, {"error", "Missing streamId or url"}}},
        {{{"streamId", "nobody_1"}, {"url", missingFile}},
         {{"success", false}, {"error", "Stream session not found: nobody_1"}}},
        {{{"streamId", streamId}, {"url", missingFile}},
         {{"success", false}, {"error", "Local file not found: " + missingFile}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        EXPECT_EQ(act("GET_STREAM_URL", c.payload), c.reply);
    }
    LogCapture log;
    // The port is not a number, so the url cannot be parsed. Unlike the replies in the table, this
    // one is expected to leave a log line with the same text.
    const Json malformed = act("GET_STREAM_URL", {{"streamId", streamId}, {"url", "http://localhost:bad/x.mp4"}});
    EXPECT_EQ(malformed["success"], false);
    EXPECT_EQ(test::countLines(log, "Bridge", "ERR", "GET_STREAM_URL: " + malformed.value("error", "")), 1u);
}

// The confinement table over both URL forms. Under a base (a download
// directory, a custom directory, a remote one), no spelling of a climb, an
// encoded slash or backslash, a NUL or a bad escape reaches a file outside it
// or asks the origin for anything; a url form's local source is confined
// when the URL is made.
TEST_F(StreamUrlTest, NoSpellingOfAPathLeavesItsBase) {
    test::writeFile(*storage.filePath(StorageNamespace::downloadedFiles, "course/lesson.mp4"), encryptedWhole);
    // The targets of the climbs really exist, here and beside the custom base, so a 404 below
    // cannot come from a file that is simply not there.
    test::writeFile(*storage.filePath(StorageNamespace::downloadedFiles, "secret.mp4"), encryptedWhole);
    test::TempDir custom;
    test::writeFile(custom.path() / "videos/lesson.mp4", encryptedWhole);
    test::writeFile(custom.path() / "secret.mp4", encryptedWhole);
    const std::string customDir = "/__custom" + custom.path().string();

    const std::string bases[] = {
        streamUrl({{"baseUrl", local("/downloaded-files/course/")}}),
        streamUrl({{"baseUrl", local(customDir + "/videos/")}}),
        streamUrl({{"baseUrl", origin.url("/cdn/v/")}}),
    };
    // Encoded separators survive the resolving of dot segments in the url and turn into a climb
    // once decoded: "..%2Fsecret.mp4" becomes "../secret.mp4". %5C is a backslash. %ff and %C3%28
    // are not valid UTF-8: C3 opens a two-byte character that 28 cannot continue.
    const char* attempts[] = {
        "..%2Fsecret.mp4",     "..%2F..%2Fsecret.mp4", "%2e%2e%2Fsecret.mp4", "%2E%2e%2fsecret.mp4",
        "x%2F..%2F..%2Fsecret.mp4", ".%2E%2Fsecret.mp4", "..%5Csecret.mp4",   "..%5csecret.mp4",
        "lesson.mp4%00",       "lesson.mp4%00.png",    "%ff.mp4",             "%C3%28.mp4",
        "lesson%2Fmp4",
    };
    for (const std::string& base : bases)
        for (const char* attempt : attempts) {
            SCOPED_TRACE(base + attempt);
            EXPECT_EQ(get(base + attempt).status, 404);
        }
    // serveOrigin notes requests it answers with 404 as well, so an empty list proves that the
    // names were refused before the origin was contacted.
    EXPECT_TRUE(originRanges.empty()) << "the origin was asked " << originRanges.size() << " times";
    // A plain name still works under the two local bases, so the refusals above are not a route
    // that answers 404 to everything.
    EXPECT_EQ(get(bases[0] + "lesson.mp4").status, 200);
    EXPECT_EQ(get(bases[1] + "lesson.mp4").status, 200);

    // Here the refusal is a reply of GET_STREAM_URL and no URL is handed out. The first source
    // decodes to course/../secret.mp4, which exists inside the downloads directory and is refused
    // all the same. The error repeats the source as it was spelled.
    for (const std::string& source :
         {local("/downloaded-files/course%2F..%2Fsecret.mp4"), local("/downloaded-files/course/..%2F..%2Fsecret.mp4"),
          local(customDir + "/videos/..%2Fsecret.mp4"), local(customDir + "/videos/..%5Csecret.mp4"),
          local("/downloaded-files/course/lesson.mp4%00.png")}) {
        SCOPED_TRACE(source);
        EXPECT_EQ(act("GET_STREAM_URL", {{"streamId", streamId}, {"url", source}}),
                  (Json{{"success", false}, {"error", "Local file not found: " + source}}));
    }
}

// The failures that write a line about a stream URL or a source: a base iv too
// short for a numbered segment, a read error, a signed source whose origin
// fails, a segment fetch from it. Each line names what failed without the
// token, the signed query or the key material (the program-wide watch checks
// every line; these make sure such lines exist).
TEST_F(StreamUrlTest, FailureLinesHoldNoTokenOrSignature) {
    const std::string signature = "sig=SignedSecret0123";
    test::SecretLogWatch::remember(signature);
    test::TempDir dir;
    test::writeFile(dir.path() / "clip___7.ts", encryptedSegment7);
    // The two links point at each other, so opening either fails with a loop error. That is a
    // failure to read, not a missing file, and leads to 500 where a missing one gives 404.
    std::filesystem::create_symlink("loop-b", dir.path() / "loop-a");
    std::filesystem::create_symlink("loop-a", dir.path() / "loop-b");
    const std::string shortIv = "0001020304";  // 5 bytes: no room for a segment number
    // INIT_STREAM accepts the short iv; the failure comes when clip___7.ts needs eight bytes of it
    // to keep.
    const std::string shortIvStream =
        act("INIT_STREAM", Json{{"assetId", "short"}, {"keyHex", keyHex}, {"ivHex", shortIv}})["streamId"];
    const Json baseReply = act(
        "GET_STREAM_URL", {{"streamId", shortIvStream}, {"baseUrl", local("/__custom" + dir.path().string() + "/")}});
    const std::string base = baseReply.value("url", "");
    // streamUrl would put in the fixture's stream id, so this URL is made by hand and its token,
    // the 32 characters after "/stream/", has to be registered here.
    test::SecretLogWatch::remember(base.substr(base.find("/stream/") + 8, 32));

    LogCapture log;
    EXPECT_EQ(get(base + "clip___7.ts").status, 500);
    EXPECT_EQ(get(base + "loop-a").status, 500);
    EXPECT_EQ(get(streamUrl({{"url", origin.url("/cdn/gone.mp4?" + signature)}})).status, 502);
    // The default is true, so a reply without "success" fails the check too.
    EXPECT_EQ(act("FETCH_DECRYPTED_SEGMENT", {{"streamId", streamId}, {"url", origin.url("/cdn/gone.ts?" + signature)}})
                  .value("success", true),
              false);
    // The responses can be here before their log lines are, so the loop runs until both lines
    // about the stream route have been captured.
    test::runLoopUntil([&] { return test::countContaining(log, "Error handling /stream/") >= 2; });
    EXPECT_EQ(test::countContaining(log, "Error handling /stream/\u2026/clip___7.ts"), 1u);
    EXPECT_EQ(test::countContaining(log, "Error handling /stream/\u2026/loop-a"), 1u);
    EXPECT_EQ(test::countContaining(log, "Stream source " + origin.url("/cdn/gone.mp4?\u2026") + " failed"), 1u);
    // The fixture's destructor closes its own stream only, and this one would stay in the shared
    // registry.
    StreamSessionRegistry::instance().closeSession(shortIvStream);
}
