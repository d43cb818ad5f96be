// The brevina-mirror developer tool, run as the tests and the demo run it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/net/http_client.h"
#include "tests/support/run_loop.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/mirror_process.h"

using namespace brevina;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Runs the real mirror on a small directory tree and talks to it over HTTP. The mirror is optional
// because the tree must exist before the tool starts, so the constructor body creates it. Members
// are destroyed in reverse order, which stops the tool before the temporary directory object goes.
class MirrorToolTest : public ::testing::Test {
protected:
    MirrorToolTest() {
        fs::create_directories(temp.path() / "root/pub/dir");
        write("root/pub/doc.json", R"({"id":"doc"})");
        // This file lies beside root, not in it, so a request that climbs out of the served
        // directory would find something real to return.
        write("secret.txt", "outside the served directory");
        mirror.emplace(temp.path() / "root");
    }

    // The parent directory must already exist, since ofstream creates none. The temporary stream
    // closes at the end of the statement, so the content is written out before the next request.
    void write(const std::string& relative, const std::string& content) {
        std::ofstream(temp.path() / relative, std::ios::binary | std::ios::trunc) << content;
    }

    // Accepting every status makes 304, 404 or 500 come back as a response to compare. Failures of
    // the connection itself still throw HttpError. The text type keeps the body as it was sent,
    // even for a JSON file.
    HttpResponse request(const std::string& method, const std::string& path, HttpHeaders headers = {}) {
        HttpRequest r{.method = method, .url = mirror->url(path), .headers = std::move(headers),
                      .responseType = ResponseType::text, .validateStatus = [](int) { return true; }};
        return test::runTask(client->send(std::move(r)));
    }

    test::TempDir temp;
    std::optional<test::MirrorProcess> mirror;
    // The short timeouts let the slow and stall modes end in a receiveTimeout without holding up
    // the test run.
    std::unique_ptr<HttpClient> client = createHttpClient(2s, 1s);
};

}  // namespace

TEST_F(MirrorToolTest, ServesFilesWithStrongEtagsAndRevalidates) {
    const HttpResponse get = request("GET", "/pub/doc.json");
    ASSERT_EQ(get.status, 200);
    EXPECT_EQ(get.body, R"({"id":"doc"})");
    const std::string etag = get.header("etag").value_or("");
    // A strong tag starts with the quote itself, where a weak one would start with W/. The size
    // check also rules out an empty pair of quotes.
    ASSERT_TRUE(etag.size() > 2 && etag.front() == '"' && etag.back() == '"') << etag;

    struct Case {
        const char* label;
        std::string method;
        std::string path;
        std::optional<std::string> ifNoneMatch;
        int status;
        std::string body;
    };
    // The encoded dot segments would lead from root/pub up to secret.txt, which exists, so the 404
    // means the path was refused and not that the file is absent.
    const std::vector<Case> cases = {
        {"HEAD", "HEAD", "/pub/doc.json", std::nullopt, 200, ""},
        {"matching tag", "GET", "/pub/doc.json", etag, 304, ""},
        {"matching tag in a list", "GET", "/pub/doc.json", "\"other\", " + etag, 304, ""},
        {"any tag", "HEAD", "/pub/doc.json", "*", 304, ""},
        {"other tag", "GET", "/pub/doc.json", "\"other\"", 200, R"({"id":"doc"})"},
        {"missing file", "GET", "/pub/none.json", std::nullopt, 404, "Not Found"},
        {"directory", "GET", "/pub/dir", std::nullopt, 404, "Not Found"},
        {"encoded dot segments", "GET", "/pub/%2e%2e/%2e%2e/secret.txt", std::nullopt, 404, "Not Found"},
        // libsoup itself refuses this one before the tool sees it.
        {"encoded slash", "GET", "/pub/..%2f..%2fsecret.txt", std::nullopt, 400, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HttpHeaders headers;
        if (c.ifNoneMatch) headers.emplace_back("If-None-Match", *c.ifNoneMatch);
        const HttpResponse response = request(c.method, c.path, headers);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        // A 304 must carry the tag just as a 200 does. The error answers are not checked for one.
        if (c.status < 400) EXPECT_EQ(response.header("etag"), etag);
        // The body of a HEAD answer is empty, yet the length is that of the file: {"id":"doc"} has
        // 12 bytes.
        if (c.method == "HEAD" && c.status == 200) EXPECT_EQ(response.header("content-length"), "12");
    }

    // The file changes while the mirror is running, so a tag remembered from the first request
    // would be caught here.
    write("root/pub/doc.json", R"({"id":"changed"})");
    EXPECT_NE(request("GET", "/pub/doc.json").header("etag"), etag) << "a new content gets a new tag";
}

TEST_F(MirrorToolTest, FaultModesAreSwitchedAtRunTime) {
    // A case sets either status or failure. Without a status, failure must be set, because it is
    // dereferenced in the catch block. The etag flag is compared only when there is a status.
    struct Case {
        const char* mode;
        std::string method;
        std::optional<int> status;  // absent: the request fails
        std::optional<HttpErrorKind> failure;
        bool etag;
    };
    // One mirror runs through all cases, and each mode replaces the one before. Several faults
    // touch only GET: 204, truncate, stall and huge still answer HEAD with a normal 200 and a tag.
    // The final normal case shows that no fault stays behind.
    const std::vector<Case> cases = {
        {"500", "GET", 500, std::nullopt, false},
        {"html", "GET", 200, std::nullopt, false},
        {"204", "GET", 204, std::nullopt, true},
        {"204", "HEAD", 200, std::nullopt, true},
        {"truncate", "HEAD", 200, std::nullopt, true},
        // Half the declared length, then the connection closes: the client refuses the short body.
        {"truncate", "GET", std::nullopt, HttpErrorKind::connectionError, false},
        {"down", "GET", std::nullopt, HttpErrorKind::connectionError, false},
        {"slow", "GET", std::nullopt, HttpErrorKind::receiveTimeout, false},
        {"stall", "HEAD", 200, std::nullopt, true},
        // Headers and half the body, then silence on an open connection.
        {"stall", "GET", std::nullopt, HttpErrorKind::receiveTimeout, false},
        {"huge", "HEAD", 200, std::nullopt, true},
        {"normal", "GET", 200, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.method);
        mirror->setMode(c.mode);
        if (c.status) {
            const HttpResponse response = request(c.method, "/pub/doc.json");
            EXPECT_EQ(response.status, *c.status);
            EXPECT_EQ(response.header("etag").has_value(), c.etag);
            if (std::string(c.mode) == "html") EXPECT_TRUE(response.body.starts_with("<!DOCTYPE html>"));
            continue;
        }
        try {
            request(c.method, "/pub/doc.json");
            ADD_FAILURE() << "expected the request to fail";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), *c.failure) << e.what();
        }
    }
}

TEST_F(MirrorToolTest, AHugeBodyIsTheFilePaddedWithSpacesToOneHundredMebibytesWithoutALength) {
    mirror->setMode("huge");
    // Read as a stream, so the test holds one buffer at a time and not the whole 100 MiB body.
    HttpRequest r{.url = mirror->url("/pub/doc.json"), .responseType = ResponseType::stream};
    HttpResponse response = test::runTask(client->send(std::move(r)));
    EXPECT_EQ(response.status, 200);
    EXPECT_FALSE(response.bodyLength) << "only counting tells the size";
    std::string start;
    std::int64_t total = 0;
    std::vector<char> buffer(1 << 20);
    bool onlySpacesAfterTheFile = true;
    for (;;) {
        // Returns the bytes read, 0 at the end of the body and -1 on an error, which the next line
        // turns into a test failure.
        const gssize count = g_input_stream_read(response.stream.get(), buffer.data(), buffer.size(), nullptr, nullptr);
        ASSERT_GE(count, 0);
        if (count == 0) break;
        for (gssize i = 0; i < count; ++i) {
            // The position in the body is total + i, not i, because a read may end anywhere, even
            // inside the first 12 bytes that hold the file.
            if (total + i < 12) start += buffer[i];
            else if (buffer[i] != ' ') onlySpacesAfterTheFile = false;
        }
        total += count;
    }
    EXPECT_EQ(start, R"({"id":"doc"})");
    EXPECT_TRUE(onlySpacesAfterTheFile);
    // The total includes the file: 12 bytes of JSON and 104857588 spaces make 104857600.
    EXPECT_EQ(total, 100 * 1024 * 1024);
}

TEST_F(MirrorToolTest, RedirectLoopsAndSeveralEtagsAreFaultsTheClientSees) {
    mirror->setMode("redirect-loop");
    try {
        request("GET", "/pub/doc.json");
        ADD_FAILURE() << "a redirect loop must fail";
    } catch (const HttpError& e) {
        EXPECT_NE(std::string(e.what()).find("redirect"), std::string::npos) << e.what();
    }
    // More than five recorded requests show that the client really followed the redirects for a
    // while before it gave up, and did not refuse the first one.
    EXPECT_GT(mirror->requests().size(), 5u);

    // The mode and the tag setting are separate switches, so the redirect loop has to be ended
    // before the tags can be looked at.
    mirror->setMode("normal");
    mirror->setEtagMode("several");
    for (const char* method : {"GET", "HEAD"}) {
        SCOPED_TRACE(method);
        // headerValues gives every ETag header of the answer, so a repeated header is seen as two
        // entries.
        const auto tags = request(method, "/pub/doc.json").headerValues("etag");
        ASSERT_EQ(tags.size(), 2u);
        EXPECT_NE(tags[0], tags[1]);
    }
}

TEST_F(MirrorToolTest, EtagsCanBeTurnedOffAndRequestsAreRecorded) {
    const std::string etag = request("HEAD", "/pub/doc.json").header("etag").value_or("");
    mirror->setEtags(false);
    // The same tag on the same unchanged file gives a 304 while tags are on, so the 200 comes from
    // the switch alone.
    const HttpResponse response = request("GET", "/pub/doc.json", {{"If-None-Match", etag}});
    EXPECT_EQ(response.status, 200) << "without tags nothing is revalidated";
    EXPECT_FALSE(response.header("etag"));

    const Json requests = mirror->requests();
    // Two entries, the HEAD and the GET: the control call that turned the tags off is not
    // recorded.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["method"], "HEAD");
    EXPECT_EQ(requests[0]["path"], "/pub/doc.json");
    // A header that was not sent is recorded as null, which keeps it apart from one sent empty.
    EXPECT_TRUE(requests[0]["ifNoneMatch"].is_null());
    EXPECT_TRUE(requests[0]["range"].is_null());
    EXPECT_EQ(requests[0]["status"], 200);
    EXPECT_EQ(requests[0]["bytes"], 0) << "a HEAD answer has no body";
    EXPECT_EQ(requests[1]["ifNoneMatch"], etag);
    mirror->clearRequests();
    EXPECT_TRUE(mirror->requests().empty());
}

// Single byte ranges as a static server answers them, and the If-Range rule:
// a range only under the current tag, else the whole file.
TEST_F(MirrorToolTest, AnswersSingleRangesUnderTheCurrentTag) {
    std::string content;
    // The letters repeat every 26 bytes, so a range that starts a few bytes off gives a different
    // body. Offset 10 is 'k' and offset 990 is 'c'.
    for (int i = 0; i < 1000; ++i) content += static_cast<char>('a' + i % 26);
    write("root/pub/data.bin", content);
    const std::string etag = request("HEAD", "/pub/data.bin").header("etag").value_or("");
    EXPECT_EQ(request("HEAD", "/pub/data.bin").header("accept-ranges"), "bytes");
    struct Case {
        const char* label;
        HttpHeaders headers;
        std::string control;
        int status;
        std::string body;
        std::optional<std::string> contentRange;
    };
    // Both ends of a range are inclusive, so 10-19 is 10 bytes, and -5 means the last five, 995 to
    // 999. A range that is not honoured gives the whole file with 200 and no Content-Range, never
    // an error.
    const std::vector<Case> cases = {
        {"first and last", {{"Range", "bytes=10-19"}}, "", 206, content.substr(10, 10), "bytes 10-19/1000"},
        {"from an offset", {{"Range", "bytes=990-"}}, "", 206, content.substr(990), "bytes 990-999/1000"},
        {"the last bytes", {{"Range", "bytes=-5"}}, "", 206, content.substr(995), "bytes 995-999/1000"},
        {"past the end is cut to it", {{"Range", "bytes=995-2000"}}, "", 206, content.substr(995), "bytes 995-999/1000"},
        {"If-Range with the current tag", {{"Range", "bytes=0-3"}, {"If-Range", etag}}, "", 206, content.substr(0, 4),
         "bytes 0-3/1000"},
        {"If-Range with another tag", {{"Range", "bytes=0-3"}, {"If-Range", "\"old\""}}, "", 200, content, std::nullopt},
        {"several ranges", {{"Range", "bytes=0-3,10-12"}}, "", 200, content, std::nullopt},
        {"ranges turned off", {{"Range", "bytes=0-3"}}, "ranges=off", 200, content, std::nullopt},
        {"a fault mode", {{"Range", "bytes=0-3"}}, "mode=204", 204, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Resets both switches, since a case may have changed either one and the mirror keeps its
        // settings between requests.
        mirror->configure("mode=normal&ranges=on");
        if (!c.control.empty()) mirror->configure(c.control);
        // Empties the record after the control calls and before the request, so entry 0 below
        // belongs to this case.
        mirror->clearRequests();
        const HttpResponse response = request("GET", "/pub/data.bin", c.headers);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.header("content-range"), c.contentRange);
        const Json requests = mirror->requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["status"], c.status);
        // The record counts body bytes actually sent: 10 for the first case, 1000 when the range
        // is ignored and 0 for the 204.
        EXPECT_EQ(requests[0]["bytes"], static_cast<std::int64_t>(c.body.size()));
    }
}

// The cut mode closes the connection at a file offset, once per answer that
// spans it; "then" switches the mode after the first cut.
TEST_F(MirrorToolTest, CutsAnswersAtAFileOffset) {
    write("root/pub/data.bin", std::string(100000, 'z'));
    // The first GET stops after 40000 of its 100000 bytes. That cut uses up the mode, and the
    // mirror then refuses service until it is switched again.
    mirror->configure("mode=cut&cut=40000&then=down");
    auto client2 = createHttpClient(2s, 2s);
    HttpRequest get{.url = mirror->url("/pub/data.bin"), .responseType = ResponseType::text};
    try {
        test::runTask(client2->send(std::move(get)));
        ADD_FAILURE() << "a cut answer is not whole";
    } catch (const HttpError& error) {
        // The message has to name both numbers, the bytes received and the length that was
        // declared.
        EXPECT_NE(error.message().find("closed after 40000 of 100000"), std::string::npos) << error.message();
    }
    // The control endpoint still answers while the mode is down, so the record can be read here
    // and the mode set back below.
    EXPECT_EQ(mirror->requests()[0]["bytes"], 40000);
    // A new request object, because the first was moved into send.
    HttpRequest again{.url = mirror->url("/pub/data.bin"), .responseType = ResponseType::text};
    EXPECT_THROW(test::runTask(client2->send(std::move(again))), HttpError) << "then the link is down";
    mirror->setMode("normal");
    // The whole file arrives again, so neither the cut nor the down mode outlasts the switch.
    EXPECT_EQ(request("GET", "/pub/data.bin").body.size(), 100000u);
}

// A rate limit paces every GET body; a rate that is not one is refused.
TEST(MirrorRate, PacesBodiesAndRefusesTextThatIsNoRate) {
    test::TempDir root;
    test::writeFile(root.path() / "data.bin", std::string(60000, 'r'));
    test::MirrorProcess slow(root.path(), {"--rate", "800kbit"});  // 100 000 bytes a second
    auto client = createHttpClient(2s, 2s);
    // The clock starts after the MirrorProcess constructor has seen the listening line, so the
    // tool's start-up time is not counted as pacing.
    const auto started = std::chrono::steady_clock::now();
    const HttpResponse response =
        test::runTask(client->send({.url = slow.url("/data.bin"), .responseType = ResponseType::text}));
    EXPECT_EQ(response.body.size(), 60000u);
    // At this rate the body takes about 600 ms. The limit of 450 ms leaves room for uneven pacing,
    // and there is no upper limit, as a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 450ms) << "60 000 bytes at 100 000 a second";

    // A word, a number without a unit, a unit without a number and a negative rate. The tool is
    // run directly because MirrorProcess throws when no listening line comes and would not give
    // the exit status.
    for (const char* bad : {"fast", "10", "mbit", "-1mbit"}) {
        const test::ProgramResult refused = test::runProgram({test::mirrorToolPath().string(), "--rate", bad, "."});
        EXPECT_EQ(refused.status, 2) << bad;
    }
}
