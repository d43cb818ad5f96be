// FETCH_DECRYPTED_SEGMENT against a real server on loopback and against the
// application's own files on disk.
#include <gtest/gtest.h>

#include <fstream>

#include "app/logging/log_redaction.h"
#include "app/media/aes_ctr.h"
#include "app/media/stream_session_registry.h"
#include "app/runtime/file_io.h"
#include "app/storage/base64.h"
#include "app/storage/hex.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/support/local_http_server.h"
#include "tests/support/secret_log_watch.h"

using namespace brevina;
using test::LocalHttpServer;
using test::LogCapture;

namespace {

const std::string key = decodeHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const std::string baseIv = decodeHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
// No log line of this program may hold the key material or a signed query.
const bool watched = [] {
    test::SecretLogWatch::remember("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    test::SecretLogWatch::remember("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    test::SecretLogWatch::remember("sig=SignedSecret");
    return true;
}();

std::string plaintext(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 31 + 5);
    return bytes;
}

std::string ivForSegment(std::uint64_t n) {
    std::string iv = baseIv.substr(0, 8);
    for (int shift = 56; shift >= 0; shift -= 8) iv += static_cast<char>((n >> shift) & 0xFF);
    return iv;
}

class StreamFetchTest : public ::testing::Test {
protected:
    StreamFetchTest() {
        test::clearTestStorage();
        server.on("/v/", [this](SoupServerMessage* message, const std::string& path) {
            if (path.ends_with("___12.ts")) return LocalHttpServer::reply(message, 200, encrypted(ivForSegment(12)));
            if (path.ends_with("seg12.ts")) return LocalHttpServer::reply(message, 200, encrypted(baseIv));
            if (path.ends_with("empty.ts")) return LocalHttpServer::reply(message, 200, "");
            if (path.ends_with("disposed.ts")) {
                // The page disposes of the stream while the segment is on its way.
                StreamSessionRegistry::instance().closeSession(streamId);
                return LocalHttpServer::reply(message, 200, encrypted(baseIv));
            }
            LocalHttpServer::reply(message, 404, "no segment");
        });
        streamId = StreamSessionRegistry::instance().openSession("fetch", 
            "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    }
    ~StreamFetchTest() override { StreamSessionRegistry::instance().closeSession(streamId); }

    std::string encrypted(const std::string& iv) const { return aesCtrTransform(key, iv, plain); }

    Json fetch(const std::string& url) {
        return *test::call(dispatcher, Json{{"action", "FETCH_DECRYPTED_SEGMENT"},
                                            {"payload", {{"streamId", streamId}, {"url", url}}}});
    }
    Json decrypted() const { return Json{{"success", true}, {"data", base64::encode(plain)}}; }

    // The same server under a host name that is not one of the local prefixes.
    std::string remoteUrl(const std::string& path) const {
        return "http://LOCALHOST:" + std::to_string(server.port()) + path;
    }

    LocalStorageService& storage = test::testStorage();
    const std::string plain = plaintext(1000);
    LocalHttpServer server;
    std::string streamId;
    BridgeDispatcher dispatcher{nullptr, {}};
};

}  // namespace

TEST_F(StreamFetchTest, SegmentNumberInTheUrlSelectsTheIv) {
    EXPECT_EQ(fetch(server.url("/v/___12.ts?sig=x")), decrypted());
    EXPECT_EQ(fetch(remoteUrl("/v/___12.ts")), decrypted());
    EXPECT_EQ(fetch(remoteUrl("/v/seg12.ts")), decrypted());
}

TEST_F(StreamFetchTest, EmptyBodies) {
    // From the application's own host an empty body is an empty segment...
    EXPECT_EQ(fetch(server.url("/v/empty.ts")), Json({{"success", true}, {"data", ""}}));
    // ...from anywhere else it is an error.
    EXPECT_EQ(fetch(remoteUrl("/v/empty.ts")), Json({{"success", false}, {"error", "Empty response from CDN"}}));
}

TEST_F(StreamFetchTest, FailedFetchesAreLoggedReplies) {
    const std::string cases[] = {
        remoteUrl("/v/missing.ts"),     // status 404
        remoteUrl("/v/missing.ts?sig=SignedSecret1"),  // the same, signed: the line masks the query
        server.url("/v/missing.ts"),    // the same on a local host
        "http://localhost:bad/x.ts",    // a malformed url
        "http://localhost:1/downloaded-files/a/%zz___1.ts",  // a malformed escape
        "https://127.0.0.1:1/___1.ts",  // nothing listening
    };
    for (const std::string& url : cases) {
        SCOPED_TRACE(url);
        LogCapture log;
        const Json reply = fetch(url);
        EXPECT_EQ(reply["success"], false);
        ASSERT_TRUE(reply["error"].is_string());
        EXPECT_EQ(test::countLines(log, "Bridge", "ERR",
                                   redactSecrets("FETCH_DECRYPTED_SEGMENT: " + reply["error"].get<std::string>())),
                  1u);
    }
    EXPECT_TRUE(StreamSessionRegistry::instance().hasSession(streamId));
}

TEST_F(StreamFetchTest, SessionDisposedDuringTheFetch) {
    LogCapture log;
    EXPECT_EQ(fetch(server.url("/v/disposed.ts")),
              Json({{"success", false}, {"error", "No active stream session for streamId: " + streamId}}));
}

TEST_F(StreamFetchTest, LocalUrlsReadDownloadedAndCustomFilesFromDisk) {
    // Stored the way the download actions store files (folder names sanitised).
    const auto stored = *storage.filePath(StorageNamespace::downloadedFiles, "my course/clip___3.ts");
    test::runTask(writeFileAtomically(stored, aesCtrTransform(key, ivForSegment(3), plain)));
    test::TempDir dir;
    const auto custom = dir.path() / "own file___4.ts";
    std::ofstream(custom, std::ios::binary) << aesCtrTransform(key, ivForSegment(4), plain);

    // Port 1: nothing listens there, so any network request would fail.
    EXPECT_EQ(fetch("https://localhost:1/downloaded-files/my%20course/clip___3.ts"), decrypted());
    EXPECT_EQ(fetch("http://127.0.0.1:1/__custom" + dir.path().string() + "/own%20file___4.ts"), decrypted());

    for (const std::string url : {"https://localhost:1/downloaded-files/my%20course/none___3.ts",
                                  "http://localhost:1/downloaded-files/a/..%2F..%2Fmy%20course/clip___3.ts",
                                  "http://127.0.0.1:1/__custom/no/such/file.ts"}) {
        SCOPED_TRACE(url);
        LogCapture log;
        EXPECT_EQ(fetch(url), Json({{"success", false}, {"error", "Local file not found: " + url}}));
        EXPECT_TRUE(log.lines().empty());
    }
    EXPECT_EQ(server.requestCount(), 0);

    // Dot segments are resolved with the url: these leave the downloads route
    // and go to the (absent) server instead of reading the stored file.
    for (const std::string url : {"https://localhost:1/downloaded-files/../my%20course/clip___3.ts",
                                  "http://localhost:1/x/%2E%2E/downloaded-files/%2E%2E/my%20course/clip___3.ts"}) {
        SCOPED_TRACE(url);
        const Json reply = fetch(url);
        EXPECT_EQ(reply["success"], false);
        EXPECT_EQ(reply["error"].get<std::string>().find("Local file not found"), std::string::npos);
    }
}
