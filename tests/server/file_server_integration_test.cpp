// The file server over real TLS on loopback, with a libsoup client that trusts
// only the installation's certificate, and curl for the byte-range table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "app/logging/logger.h"
#include "app/runtime/clock.h"
#include "app/runtime/file_io.h"
#include "app/runtime/when_all.h"
#include "app/server/file_server.h"
#include "app/server/tls_identity.h"
#include "app/storage/crypto_service.h"
#include "app/storage/local_storage_service.h"
#include "tests/server/file_server_test_support.h"
#include "tests/support/run_loop.h"
#include "tests/support/temp_dir.h"

using namespace brevina;
namespace fs = std::filesystem;

namespace {

const std::vector<std::pair<std::string, std::string>> corsHeaders = {
    {"access-control-allow-origin", "*"},
    {"access-control-allow-headers", "Range"},
    {"access-control-allow-methods", "GET, HEAD, OPTIONS"},
    {"access-control-expose-headers", "Accept-Ranges, Content-Length, Content-Range"},
};

// The CORS header set, with the origin that the answer allows: "*", or the
// local origin alone on the routes that hand out the learner's files.
void expectCors(const HttpResponse& response, const std::string& allowOrigin = "*") {
    for (const auto& [name, value] : corsHeaders)
        EXPECT_EQ(response.header(name), name == "access-control-allow-origin" ? allowOrigin : value) << name;
    EXPECT_EQ(response.header("x-content-type-options"), "nosniff");
}

void expectCors(const test::CurlReply& reply, const std::string& allowOrigin = "*") {
    for (const auto& [name, value] : corsHeaders) {
        const auto found = reply.headers.find(name);
        ASSERT_NE(found, reply.headers.end()) << name;
        EXPECT_EQ(found->second, name == "access-control-allow-origin" ? allowOrigin : value) << name;
    }
}

// Collects the log lines written while it lives.
class LogCapture {
public:
    LogCapture() : m_id(Logger::addListener([this](const std::string& line) { lines.push_back(line); })) {}
    ~LogCapture() { Logger::removeListener(m_id); }
    bool contains(const std::string& pattern) const {
        const std::regex re(pattern);
        for (const auto& line : lines)
            if (std::regex_search(line, re)) return true;
        return false;
    }
    std::vector<std::string> lines;

private:
    int m_id;
};

std::string randomBytes(std::size_t size) {
    std::mt19937_64 generator(42);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(generator());
    return bytes;
}

// One started server shared by the tests of a suite, with a storage root of
// its own and a few files in every namespace.
struct ServedInstallation {
    test::ScopedDataHome home;
    CryptoService crypto;
    LocalStorageService storage{crypto};
    FileServer server{storage};
    test::TempDir outside;  // files outside the storage root
    int port = 0;
    std::unique_ptr<HttpClient> client;

    ServedInstallation() {
        test::runTask(storage.init());
        port = test::runTask(server.start());
        client = test::clientTrusting(serverIdentityFiles(storage.rootPath()).certificate);
        const fs::path root = storage.rootPath();
        test::writeFile(root / "static-sdk-assets/demo/index.html", "<html>demo</html>");
        test::writeFile(root / "static-sdk-assets/demo/ten.bin", "0123456789");
        test::writeFile(root / "static-sdk-assets/demo/empty.txt", "");
        test::writeFile(root / "static-sdk-assets/demo/big.bin", randomBytes(3 * 1024 * 1024 + 17));
        fs::create_directories(root / "static-sdk-assets/demo/folder.mp4");
        test::writeFile(root / "downloaded-files/p1/report.pdf", "%PDF-1.4");
        test::writeFile(root / "downloaded-files/p1/my_docs/a b.txt", "spaced");
        test::writeFile(root / "projects/p1/notes/today.md", "# today");
        test::writeFile(root / "__global/settings.json", "{}");
        test::writeFile(root / "secret.txt", "secret");
        test::writeFile(outside.path() / "Clip.MP4", "movie");
    }

    std::string url(const std::string& path) const { return "https://localhost:" + std::to_string(port) + path; }
    // The origin that the answer for `path` allows.
    std::string allowOriginFor(std::string_view path) const {
        for (std::string_view prefix : {"/__custom/", "/downloaded-files/", "/static-sdk-assets/", "/projects/", "/__global/"})
            if (path.starts_with(prefix)) return url("");
        return "*";
    }
    fs::path certificate() const { return serverIdentityFiles(storage.rootPath()).certificate; }

    HttpResponse request(const std::string& method, const std::string& path, HttpHeaders headers = {}) {
        return test::runTask(client->send(test::plainRequest(method, url(path), std::move(headers))));
    }

    test::CurlReply curl(std::vector<std::string> extra) {
        std::vector<std::string> argv = {"curl", "-s", "-i", "--http1.1", "--cacert", certificate().string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return test::runTask(test::runCurl(std::move(argv)));
    }
};

// Where the answer for an SDK asset comes from: the file on disk, or the copy
// that the server keeps in memory for a moment after a whole GET of it.
enum class AssetSource { disk, memory };
const AssetSource assetSources[] = {AssetSource::disk, AssetSource::memory};
const char* sourceName(AssetSource source) { return source == AssetSource::disk ? "from disk" : "from memory"; }

class FileServerTest : public ::testing::Test {
protected:
    // The virtual clock decides when a kept copy is stale.
    static void SetUpTestSuite() {
        clock = new VirtualClock();
        Clock::install(clock);
        installation = new ServedInstallation();
    }
    static void TearDownTestSuite() {
        delete installation;
        installation = nullptr;
        Clock::install(nullptr);
        delete clock;
    }
    static ServedInstallation* installation;
    static VirtualClock* clock;
    ServedInstallation& served() { return *installation; }

    // Makes the next request of `path` take its answer from `source`.
    void answerFrom(AssetSource source, const std::string& path) {
        clock->advance(std::chrono::seconds(5));  // whatever was kept is stale now
        if (source == AssetSource::memory) ASSERT_EQ(served().request("GET", path).status, 200);
    }
};
ServedInstallation* FileServerTest::installation = nullptr;
VirtualClock* FileServerTest::clock = nullptr;

}  // namespace

TEST_F(FileServerTest, SimpleAnswersFollowTheRouteTable) {
    struct Case {
        std::string method;
        std::string path;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"GET", "/health", 200, "OK"},
        {"GET", "/health?probe=1", 200, "OK"},  // the query is not part of the path
        {"HEAD", "/health", 200, ""},
        {"GET", "/health/", 404, "Not Found"},
        {"GET", "/sdk", 404, "Not Found"},                  // no trailing slash: no route
        {"GET", "/SDK/demo/index.html", 404, "Not Found"},  // prefixes are case-sensitive
        {"GET", "/", 404, "Not Found"},
        {"OPTIONS", "/anything/at/all", 204, ""},
        {"OPTIONS", "/sdk/demo/index.html", 204, ""},
        {"POST", "/health", 405, ""},
        {"PUT", "/sdk/demo/index.html", 405, ""},
        {"DELETE", "/nowhere", 405, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        const HttpResponse response = served().request(c.method, c.path);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        expectCors(response);
    }
}

TEST_F(FileServerTest, FilesCarryTheirTypeLengthAndCaching) {
    struct Case {
        std::string path;
        std::string contentType;
        std::optional<std::string> cacheControl;
        std::string body;
    };
    const std::string custom = "/__custom" + (served().outside.path() / "Clip.MP4").string();
    const Case cases[] = {
        {"/sdk/demo/index.html", "text/html; charset=utf-8", "public, max-age=86400", "<html>demo</html>"},
        {"/sdk//demo///index.html", "text/html; charset=utf-8", "public, max-age=86400", "<html>demo</html>"},
        {"/static-sdk-assets/demo/index.html", "text/html; charset=utf-8", std::nullopt, "<html>demo</html>"},
        {"/downloaded-files/p1/report.pdf", "application/pdf", std::nullopt, "%PDF-1.4"},
        // Directory names follow the storage rule they were written with.
        {"/downloaded-files/p1/my%20docs/a%20b.txt", "text/plain", std::nullopt, "spaced"},
        {"/projects/p1/notes/today.md", "text/markdown", std::nullopt, "# today"},
        {"/__global/settings.json", "application/json; charset=utf-8", std::nullopt, "{}"},
        {custom, "video/mp4", std::nullopt, "movie"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const HttpResponse response = served().request("GET", c.path);
        ASSERT_EQ(response.status, 200);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.header("content-type"), c.contentType);
        EXPECT_EQ(response.header("content-length"), std::to_string(c.body.size()));
        EXPECT_EQ(response.header("accept-ranges"), "bytes");
        EXPECT_EQ(response.header("cache-control"), c.cacheControl);
        expectCors(response, served().allowOriginFor(c.path));
    }
}

TEST_F(FileServerTest, MissingFilesAndDirectoriesAnswerTheRoutesNotFoundText) {
    struct Case {
        std::string path;
        std::string body;
    };
    const Case cases[] = {
        {"/sdk/demo/missing.js", "SDK Asset Not Found"},
        {"/sdk/demo/folder.mp4", "SDK Asset Not Found"},
        {"/sdk/", "SDK Asset Not Found"},
        {"/static-sdk-assets/demo", "File Not Found"},
        {"/downloaded-files/p1/none.pdf", "File Not Found"},
        {"/projects/p1", "File Not Found"},
        {"/__global/", "File Not Found"},
        {"/__custom/definitely/not/here.txt", "File Not Found"},
        {"/__custom/tmp", "File Not Found"},
        {"/__custom/dev/null", "File Not Found"},  // not a regular file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const HttpResponse response = served().request("GET", c.path);
        EXPECT_EQ(response.status, 404);
        EXPECT_EQ(response.body, c.body);
        expectCors(response, served().allowOriginFor(c.path));
    }
}

// The byte-range rules on a file of ten bytes "0123456789", through curl.
// The routes that hand out the learner's files answer only the shell's own
// pages: a request that shows another origin (Origin, or Sec-Fetch-Site
// without a development server's referrer) is refused. The SDK's bundle and
// /health stay open to any origin.
TEST_F(FileServerTest, FileRoutesAnswerOnlyTheShellsOwnPages) {
    served().server.setDevelopmentOrigins({"http://localhost:5173"});
    const std::string local = served().url("");
    const std::string custom = "/__custom" + (served().outside.path() / "Clip.MP4").string();
    struct Case {
        std::string path;
        HttpHeaders headers;
        int status;
        std::string allowOrigin;
        std::optional<std::string> resourcePolicy;
    };
    const Case cases[] = {
        {custom, {}, 200, local, "same-origin"},  // not a web page: the same user's own tool
        {custom, {{"Origin", local}}, 200, local, "same-origin"},
        {custom, {{"Sec-Fetch-Site", "same-origin"}}, 200, local, "same-origin"},
        {custom, {{"Sec-Fetch-Site", "none"}}, 200, local, "same-origin"},
        {custom, {{"Origin", "http://localhost:5173"}}, 200, "http://localhost:5173", "cross-origin"},
        {custom, {{"Sec-Fetch-Site", "same-site"}, {"Referer", "http://localhost:5173/app/"}}, 200,
         "http://localhost:5173", "cross-origin"},
        {custom, {{"Origin", "null"}}, 403, local, "same-origin"},
        {custom, {{"Origin", "https://evil.example"}}, 403, local, "same-origin"},
        {custom, {{"Origin", "https://localhost:1"}}, 403, local, "same-origin"},
        {custom, {{"Origin", "null"}, {"Sec-Fetch-Site", "same-origin"}}, 403, local, "same-origin"},
        {custom, {{"Sec-Fetch-Site", "cross-site"}}, 403, local, "same-origin"},
        {custom, {{"Sec-Fetch-Site", "same-site"}}, 403, local, "same-origin"},
        {custom, {{"Sec-Fetch-Site", "cross-site"}, {"Referer", "https://evil.example/"}}, 403, local, "same-origin"},
        {"/downloaded-files/p1/report.pdf", {{"Origin", "null"}}, 403, local, "same-origin"},
        {"/static-sdk-assets/demo/index.html", {{"Sec-Fetch-Site", "cross-site"}}, 403, local, "same-origin"},
        {"/projects/p1/notes/today.md", {{"Origin", "https://evil.example"}}, 403, local, "same-origin"},
        {"/__global/settings.json", {{"Origin", "null"}}, 403, local, "same-origin"},
        {"/downloaded-files/p1/report.pdf", {{"Origin", local}}, 200, local, "same-origin"},
        {"/sdk/demo/index.html", {{"Origin", "null"}}, 200, "*", std::nullopt},
        {"/health", {{"Origin", "https://evil.example"}}, 200, "*", std::nullopt},
    };
    for (const char* method : {"GET", "OPTIONS"})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(method) + " " + c.path + " " +
                         (c.headers.empty() ? std::string() : c.headers.front().first + ": " + c.headers.front().second));
            const HttpResponse response = served().request(method, c.path, c.headers);
            const int expected = c.status == 200 && std::string(method) == "OPTIONS" ? 204 : c.status;
            EXPECT_EQ(response.status, expected);
            if (c.status == 403) EXPECT_EQ(response.body, "Forbidden");
            expectCors(response, c.allowOrigin);
            EXPECT_EQ(response.header("cross-origin-resource-policy"), c.resourcePolicy);
        }
    served().server.setDevelopmentOrigins({});
}

TEST_F(FileServerTest, ARefusedOriginIsLoggedOnceWithoutThePath) {
    LogCapture log;
    const std::string custom = "/__custom" + (served().outside.path() / "Clip.MP4").string();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(served().request("GET", custom, {{"Origin", "https://once.example"}}).status, 403);
    int lines = 0;
    for (const auto& line : log.lines) {
        if (line.find("https://once.example") == std::string::npos) continue;
        ++lines;
        EXPECT_NE(line.find("Refused a request for /__custom/ from https://once.example"), std::string::npos) << line;
        EXPECT_EQ(line.find("Clip.MP4"), std::string::npos) << line;
    }
    EXPECT_EQ(lines, 1);
}

// Documents that a file route hands out (a download, a file on disk) run in
// an opaque origin; the SDK's own pages do not.
TEST_F(FileServerTest, DocumentsOfTheFileRoutesAreSandboxed) {
    const fs::path root = served().storage.rootPath();
    test::writeFile(root / "downloaded-files/p1/page.html", "<p>page</p>");
    test::writeFile(served().outside.path() / "drawing.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
    test::writeFile(served().outside.path() / "feed.xml", "<feed/>");
    struct Case {
        std::string path;
        bool sandboxed;
    };
    const Case cases[] = {
        {"/downloaded-files/p1/page.html", true},
        {"/__custom" + (served().outside.path() / "drawing.svg").string(), true},
        {"/__custom" + (served().outside.path() / "feed.xml").string(), true},
        {"/static-sdk-assets/demo/index.html", true},
        {"/sdk/demo/index.html", false},
        {"/downloaded-files/p1/report.pdf", false},
        {"/projects/p1/notes/today.md", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const HttpResponse response = served().request("GET", c.path);
        ASSERT_EQ(response.status, 200);
        EXPECT_EQ(response.header("content-security-policy"),
                  c.sandboxed ? std::optional<std::string>("sandbox allow-scripts allow-forms allow-modals allow-popups")
                              : std::nullopt);
        EXPECT_EQ(response.header("x-content-type-options"), "nosniff");
    }
}

TEST_F(FileServerTest, ByteRangesOfATenByteFile) {
    struct Case {
        std::string range;  // the whole header line, empty for none
        int status;
        std::optional<std::string> contentRange;
        std::string body;
    };
    const Case cases[] = {
        {"", 200, std::nullopt, "0123456789"},
        {"Range: bytes=0-", 206, "bytes 0-9/10", "0123456789"},
        {"Range: bytes=2-4", 206, "bytes 2-4/10", "234"},
        {"Range: bytes=9-9", 206, "bytes 9-9/10", "9"},
        {"Range: bytes=0-10", 206, "bytes 0-9/10", "0123456789"},
        {"Range: bytes=0-99", 206, "bytes 0-9/10", "0123456789"},
        {"Range: bytes=7-", 206, "bytes 7-9/10", "789"},
        {"Range: bytes=-3", 206, "bytes 7-9/10", "789"},
        {"Range: bytes=-20", 206, "bytes 0-9/10", "0123456789"},
        {"Range: bytes=10-", 416, "bytes */10", ""},
        {"Range: bytes=5-3", 416, "bytes */10", ""},
        {"Range: bytes=-0", 416, "bytes */10", ""},
        {"Range: bytes=0-1,5-6", 416, "bytes */10", ""},
        {"Range: bytes=", 416, "bytes */10", ""},
        {"Range: items=0-1", 200, std::nullopt, "0123456789"},
        {"Range: Bytes=0-1", 200, std::nullopt, "0123456789"},  // the unit is case-sensitive
    };
    for (const AssetSource source : assetSources) for (const Case& c : cases) {
        SCOPED_TRACE(c.range + " " + sourceName(source));
        answerFrom(source, "/sdk/demo/ten.bin");
        std::vector<std::string> args;
        if (!c.range.empty()) args = {"-H", c.range};
        args.push_back(served().url("/sdk/demo/ten.bin"));
        test::CurlReply reply = served().curl(args);
        ASSERT_EQ(reply.exitCode, 0);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(reply.headers["content-length"], std::to_string(c.body.size()));
        if (c.contentRange)
            EXPECT_EQ(reply.headers["content-range"], *c.contentRange);
        else
            EXPECT_EQ(reply.headers.count("content-range"), 0u);
        // 416 keeps the file's description.
        EXPECT_EQ(reply.headers["content-type"], "application/octet-stream");
        EXPECT_EQ(reply.headers["accept-ranges"], "bytes");
        expectCors(reply);
    }
}

TEST_F(FileServerTest, HeadAnswersWithHeadersOnly) {
    struct Case {
        HttpHeaders headers;
        int status;
        std::string contentLength;
        std::optional<std::string> contentRange;
    };
    const Case cases[] = {
        {{}, 200, "10", std::nullopt},
        {{{"Range", "bytes=2-4"}}, 206, "3", "bytes 2-4/10"},
        {{{"Range", "bytes=10-"}}, 416, "0", "bytes */10"},
    };
    for (const AssetSource source : assetSources) for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + sourceName(source));
        answerFrom(source, "/sdk/demo/ten.bin");
        const HttpResponse response = served().request("HEAD", "/sdk/demo/ten.bin", c.headers);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, "");
        EXPECT_EQ(response.header("content-length"), c.contentLength);
        EXPECT_EQ(response.header("content-range"), c.contentRange);
        expectCors(response);
    }
}

// A small SDK asset is kept in memory for a moment after it was read: a change
// on disk shows once that copy is stale, and a removed file is missing again.
TEST_F(FileServerTest, AKeptSdkAssetGivesWayToTheFileOnceStale) {
    const fs::path file = served().storage.rootPath() / "static-sdk-assets/demo/changing.js";
    test::writeFile(file, "first");
    answerFrom(AssetSource::memory, "/sdk/demo/changing.js");
    test::writeFile(file, "second version");
    EXPECT_EQ(served().request("GET", "/sdk/demo/changing.js").body, "first") << "still the copy in memory";

    clock->advance(std::chrono::milliseconds(1000));
    const HttpResponse changed = served().request("GET", "/sdk/demo/changing.js");
    EXPECT_EQ(changed.body, "second version");
    EXPECT_EQ(changed.header("content-length"), "14");

    fs::remove(file);
    clock->advance(std::chrono::milliseconds(1000));
    const HttpResponse missing = served().request("GET", "/sdk/demo/changing.js");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "SDK Asset Not Found");
}

TEST_F(FileServerTest, AnEmptyFileIsWholeButHasNoRanges) {
    const HttpResponse whole = served().request("GET", "/sdk/demo/empty.txt");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("content-length"), "0");
    for (const char* range : {"bytes=0-", "bytes=-5", "bytes=0-0"}) {
        SCOPED_TRACE(range);
        const HttpResponse response = served().request("GET", "/sdk/demo/empty.txt", {{"Range", range}});
        EXPECT_EQ(response.status, 416);
        EXPECT_EQ(response.header("content-range"), "bytes */0");
    }
}

// Bodies larger than one chunk arrive whole and in order, ranges included,
// whether the file is read on the loop (from the page cache) or by a worker
// (pages evicted first).
TEST_F(FileServerTest, LargeBodiesAndRangesAcrossChunksArriveIntact) {
    const std::string expected = randomBytes(3 * 1024 * 1024 + 17);
    const fs::path file = served().storage.rootPath() / "static-sdk-assets/demo/big.bin";
    const auto evictFromPageCache = [&] {
        const int fd = ::open(file.c_str(), O_RDONLY);
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    };
    for (bool evicted : {false, true}) {
        SCOPED_TRACE(evicted ? "evicted" : "cached");
        if (evicted) evictFromPageCache();
        const HttpResponse whole = served().request("GET", "/sdk/demo/big.bin");
        ASSERT_EQ(whole.status, 200);
        EXPECT_TRUE(whole.body == expected);
    }

    struct Case {
        std::uint64_t first;
        std::uint64_t last;
    };
    const Case cases[] = {{262100, 524300}, {1, 3 * 1024 * 1024 + 16}, {3 * 1024 * 1024, 3 * 1024 * 1024 + 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "-" + std::to_string(c.last));
        const std::string range = "bytes=" + std::to_string(c.first) + "-" + std::to_string(c.last);
        evictFromPageCache();
        const HttpResponse part = served().request("GET", "/sdk/demo/big.bin", {{"Range", range}});
        ASSERT_EQ(part.status, 206);
        EXPECT_TRUE(part.body == expected.substr(c.first, c.last - c.first + 1));
    }
}

// Several large bodies at once, each with its own chunk flow, all arrive whole.
TEST_F(FileServerTest, ConcurrentLargeBodiesDoNotMix) {
    const std::string expected = randomBytes(3 * 1024 * 1024 + 17);
    std::vector<Task<HttpResponse>> requests;
    for (int i = 0; i < 6; ++i)
        requests.push_back(served().client->send(test::plainRequest("GET", served().url("/sdk/demo/big.bin"))));
    const std::vector<HttpResponse> responses = test::runTask(whenAll(std::move(requests)));
    ASSERT_EQ(responses.size(), 6u);
    for (const HttpResponse& response : responses) {
        EXPECT_EQ(response.status, 200);
        EXPECT_TRUE(response.body == expected);
    }
}

// The confinement table over every file route: no path leaves its root or
// names anything but the plain path it spells, however it is spelled, although
// a file exists where each attempt would lead. What survives URL parsing meets
// the route's own rule (its not-found text); an encoded dot segment on its own
// is resolved by URL parsing first, which leads out of every route ("Not Found").
TEST_F(FileServerTest, EncodedTraversalNeverLeavesARoot) {
    struct Route {
        std::string prefix;
        std::string notFound;
    };
    const Route routes[] = {
        {"/sdk/", "SDK Asset Not Found"},          {"/downloaded-files/", "File Not Found"},
        {"/static-sdk-assets/", "File Not Found"}, {"/projects/", "File Not Found"},
        {"/__global/", "File Not Found"},          {"/__custom/", "File Not Found"},
    };
    struct Attempt {
        std::string rest;
        bool reachesTheRoute;
    };
    const Attempt attempts[] = {
        {"..%2Fsecret.txt", true},
        {"%2E%2E%2Fsecret.txt", true},
        {"demo%2F..%2F..%2Fsecret.txt", true},
        {"p1%2F%2e%2e%2F%2e%2e%2Fsecret.txt", true},
        {"..%2F..%2F..%2F..%2F..%2F..%2F..%2Fetc%2Fpasswd", true},
        {"%2e%2e%2f%2e%2e%2f%2e%2e%2f%2e%2e%2f%2e%2e%2f%2e%2e%2f%2e%2e%2fetc/passwd", true},
        {"%2e%2e/secret.txt", false},
        {"p1/%2e%2e/%2e%2e/secret.txt", false},
        // An encoded slash or a backslash in any spelling never separates.
        {"demo%2Findex.html", true},
        {"p1%2freport.pdf", true},
        {"..%5Csecret.txt", true},
        {"demo%5C..%5C..%5Csecret.txt", true},
        // A NUL would end the name early: demo/index.html%00.png is not demo/index.html.
        {"demo/index.html%00.png", true},
        {"p1/report.pdf%00", true},
    };
    for (const Route& route : routes)
        for (const Attempt& attempt : attempts) {
            SCOPED_TRACE(route.prefix + attempt.rest);
            test::CurlReply reply = served().curl({"--path-as-is", served().url(route.prefix + attempt.rest)});
            EXPECT_EQ(reply.status, 404);
            EXPECT_EQ(reply.body, attempt.reachesTheRoute ? route.notFound : "Not Found");
            expectCors(reply, attempt.reachesTheRoute ? served().allowOriginFor(route.prefix) : "*");
        }
    const test::CurlReply literal = served().curl({"--path-as-is", served().url("/sdk/../secret.txt")});
    EXPECT_EQ(literal.status, 404);
    EXPECT_EQ(literal.body, "Not Found");
}

TEST_F(FileServerTest, ResponderErrorsAnswer500AndAreLoggedWithTheirTime) {
    const fs::path root = served().storage.rootPath();
    fs::create_symlink("loop-b", root / "static-sdk-assets/demo/loop-a");
    fs::create_symlink("loop-a", root / "static-sdk-assets/demo/loop-b");
    struct Case {
        std::string path;
        std::string range;
    };
    const Case cases[] = {
        {"/downloaded-files/p1/%C3%28.pdf", ""},                // not UTF-8
        {"/sdk/demo/ten.bin", "bytes=abc-5"},                   // a number that does not parse
        {"/sdk/demo/ten.bin", "bytes=-"},                       // or is missing
        {"/sdk/demo/ten.bin", "bytes=0-99999999999999999999"},  // or overflows
        {"/sdk/demo/loop-a", ""},                               // a file-system error
    };
    for (const AssetSource source : assetSources) for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.range + " " + sourceName(source));
        if (c.path == "/sdk/demo/ten.bin") answerFrom(source, c.path);
        LogCapture log;
        std::vector<std::string> args = {"--path-as-is", served().url(c.path)};
        if (!c.range.empty()) args.insert(args.begin(), {"-H", "Range: " + c.range});
        test::CurlReply reply = served().curl(args);
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.body, "Internal Server Error");
        expectCors(reply, served().allowOriginFor(c.path));
        const std::string escaped = std::regex_replace(c.path, std::regex(R"([.?*+^$()\[\]{}|\\])"), R"(\$&)");
        EXPECT_TRUE(log.contains("FileServer \\[ERR\\] Error handling " + escaped + " \\(\\d+ms\\): .+"))
            << log.lines.size();
    }
    // The server goes on serving.
    EXPECT_EQ(served().request("GET", "/health").status, 200);
}

// A malformed escape makes the request line an invalid URI: the HTTP layer
// refuses it as a bad request before any route sees it, CORS headers included.
TEST_F(FileServerTest, MalformedEscapesAreBadRequests) {
    for (const char* path : {"/sdk/demo/%zz.html", "/downloaded-files/%4", "/health%"}) {
        SCOPED_TRACE(path);
        test::CurlReply reply = served().curl({"--path-as-is", served().url(path)});
        EXPECT_EQ(reply.status, 400);
        expectCors(reply);
    }
}

TEST_F(FileServerTest, DownloadsFallBackToTheDefaultDirectoryWhenARootIsSet) {
    test::TempDir downloadRoot;
    served().storage.setDownloadRoot(downloadRoot.path());
    test::writeFile(downloadRoot.path() / "p1/report.pdf", "from the root");
    struct Case {
        std::string path;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"/downloaded-files/p1/report.pdf", 200, "from the root"},    // both exist: the root wins
        {"/downloaded-files/p1/my%20docs/a%20b.txt", 200, "spaced"},  // only in the default directory
        {"/downloaded-files/p1/nowhere.pdf", 404, "File Not Found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const HttpResponse response = served().request("GET", c.path);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
    }
    served().storage.setDownloadRoot(std::nullopt);
}

// A client that goes away in the middle of a large body costs the server
// nothing lasting: it keeps answering.
TEST_F(FileServerTest, AClientLeavingMidBodyDoesNotStopTheServer) {
    const test::CurlReply cut =
        served().curl({"--limit-rate", "200k", "--max-time", "1", served().url("/sdk/demo/big.bin")});
    EXPECT_NE(cut.exitCode, 0);
    const HttpResponse after = served().request("GET", "/sdk/demo/ten.bin");
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.body, "0123456789");
}

// The server has a loop of its own: it answers, whole files and ranges, while
// the application's loop is blocked (here by a synchronous curl, with no
// iteration of the default context until it returns).
TEST_F(FileServerTest, AnswersWhileTheApplicationLoopIsBlocked) {
    const std::string certificate = served().certificate().string();
    for (const char* range : {"", "-r 1048576-2097151"}) {
        SCOPED_TRACE(range);
        const std::string command = "curl -s -o /dev/null -w '%{http_code} %{size_download}' --max-time 10 " +
                                    std::string(range) + " --cacert '" + certificate + "' " +
                                    served().url("/sdk/demo/big.bin");
        std::FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char output[64] = {};
        const std::size_t read = std::fread(output, 1, sizeof output - 1, pipe);
        ::pclose(pipe);
        const std::string expected = *range ? "206 1048576" : "200 " + std::to_string(3 * 1024 * 1024 + 17);
        EXPECT_EQ(std::string(output, read), expected);
    }
}

TEST_F(FileServerTest, UrlBuildersUseLocalhostAndTheArgumentsVerbatim) {
    const std::string base = "https://localhost:" + std::to_string(served().port);
    EXPECT_EQ(served().server.baseUrl(), base);
    EXPECT_EQ(served().server.sdkFileUrl("demo", "index.html"), base + "/sdk/demo/index.html");
    EXPECT_EQ(served().server.downloadedFileUrl("p1/a b.pdf"), base + "/downloaded-files/p1/a b.pdf");
    // The URL reaches the file it names.
    const HttpResponse response = test::runTask(
        served().client->send(test::plainRequest("GET", *served().server.sdkFileUrl("demo", "index.html"))));
    EXPECT_EQ(response.body, "<html>demo</html>");
}

// ---- start-up ----

TEST(FileServerStartTest, StartsOnceAndReportsItsPort) {
    test::ScopedDataHome home;
    CryptoService crypto;
    LocalStorageService storage(crypto);
    test::runTask(storage.init());
    FileServer server(storage);
    EXPECT_EQ(server.port(), std::nullopt);
    EXPECT_EQ(server.baseUrl(), std::nullopt);
    EXPECT_EQ(server.sdkFileUrl("a", "b"), std::nullopt);
    EXPECT_EQ(server.downloadedFileUrl("a"), std::nullopt);
    EXPECT_EQ(server.certificatePem(), std::nullopt);

    LogCapture log;
    const int port = test::runTask(server.start());
    EXPECT_GT(port, 0);
    EXPECT_EQ(server.port(), port);
    EXPECT_TRUE(log.contains("FileServer \\[OK \\] Started on https://localhost:" + std::to_string(port) + "$"));
    EXPECT_EQ(test::runTask(server.start()), port);
    EXPECT_TRUE(log.contains("FileServer \\[INF\\] Already running on port " + std::to_string(port) + "$"));

    // The server presents the stored certificate: a client that trusts only
    // that file gets through.
    const auto files = serverIdentityFiles(storage.rootPath());
    EXPECT_EQ(server.certificatePem(), test::runTask(readFileIfExists(files.certificate)));
    auto client = test::clientTrusting(files.certificate);
    EXPECT_EQ(test::runTask(client->send(test::plainRequest("GET", *server.baseUrl() + "/health"))).body, "OK");
}

// Two starts at once (the start-up sequence and a bridge call, say): the
// second waits for the first instead of starting the server's thread again.
TEST(FileServerStartTest, ConcurrentStartsShareOneServer) {
    test::ScopedDataHome home;
    CryptoService crypto;
    LocalStorageService storage(crypto);
    test::runTask(storage.init());
    FileServer server(storage);
    std::vector<Task<int>> starts;
    for (int i = 0; i < 3; ++i) starts.push_back(server.start());
    const std::vector<int> ports = test::runTask(whenAll(std::move(starts)));
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_GT(ports[0], 0);
    EXPECT_EQ(ports[1], ports[0]);
    EXPECT_EQ(ports[2], ports[0]);
}

TEST(FileServerStartTest, AClientThatDoesNotTrustTheCertificateIsRefused) {
    test::ScopedDataHome home;
    CryptoService crypto;
    LocalStorageService storage(crypto);
    test::runTask(storage.init());
    FileServer server(storage);
    test::runTask(server.start());
    auto client = createHttpClient();  // the system's trust store only
    try {
        test::runTask(client->send(test::plainRequest("GET", *server.baseUrl() + "/health")));
        ADD_FAILURE() << "the certificate was trusted";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpErrorKind::badCertificate);
    }
}

TEST(FileServerStartTest, AFailedStartIsLoggedRethrownAndLeavesNoPort) {
    CryptoService crypto;
    LocalStorageService storage(crypto);  // never initialised
    FileServer server(storage);
    LogCapture log;
    EXPECT_THROW(test::runTask(server.start()), std::logic_error);
    EXPECT_TRUE(log.contains("FileServer \\[ERR\\] Failed to start: LocalStorageService not initialized\\."));
    EXPECT_EQ(server.port(), std::nullopt);
    EXPECT_EQ(server.baseUrl(), std::nullopt);
}
