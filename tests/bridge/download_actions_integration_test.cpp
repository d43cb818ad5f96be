// The download actions against a real libsoup server on loopback: stored
// downloads and their local URLs, HTTP failures, and DOWNLOAD_TO_PATH with its
// progress messages, compressed bodies and transfers cut short.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/bridge/download_actions.h"
#include "app/platform/save_dialog.h"
#include "app/runtime/clock.h"
#include "app/runtime/file_io.h"
#include "app/server/file_server.h"
#include "app/storage/base64.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/storage/log_capture.h"
#include "tests/support/gzip.h"
#include "tests/support/local_http_server.h"
#include "tests/support/test_files.h"

using namespace brevina;
using test::LogCapture;
namespace fs = std::filesystem;

namespace {

// The JSON objects that the page received as pushes.
std::vector<Json> pushedMessages(const test::FakeWebView& view) {
    std::vector<Json> messages;
    const std::string marker = "window.SdkReceiveMessage(";
    for (const std::string& script : view.scripts) {
        const auto start = script.find(marker);
        if (start == std::string::npos) continue;
        const auto end = script.find(");\n", start);
        messages.push_back(Json::parse(script.substr(start + marker.size(), end - start - marker.size())));
    }
    return messages;
}

class FakeSaveDialog : public platform::SaveDialog {
public:
    Task<std::optional<fs::path>> chooseSavePath(std::string, std::string) override { co_return answer; }
    std::optional<fs::path> answer;
};

const std::string bigBody = [] {
    std::string body(600'000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    return body;
}();

class DownloadIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::clearTestStorage();
        server.on("/report.pdf", [](SoupServerMessage* m, const std::string&) {
            test::LocalHttpServer::reply(m, 200, "%PDF-report", "application/pdf");
        });
        server.on("/missing", [](SoupServerMessage* m, const std::string&) {
            test::LocalHttpServer::reply(m, 404, "no such file");
        });
        server.on("/empty", [](SoupServerMessage* m, const std::string&) { test::LocalHttpServer::reply(m, 200, ""); });
        server.on("/big", [](SoupServerMessage* m, const std::string&) {
            test::LocalHttpServer::reply(m, 200, bigBody, "application/octet-stream");
        });
        server.on("/chunked", [](SoupServerMessage* m, const std::string&) {
            soup_server_message_set_status(m, 200, nullptr);
            soup_message_headers_set_encoding(soup_server_message_get_response_headers(m), SOUP_ENCODING_CHUNKED);
            SoupMessageBody* body = soup_server_message_get_response_body(m);
            for (std::size_t offset = 0; offset < bigBody.size(); offset += 100'000)
                soup_message_body_append(body, SOUP_MEMORY_COPY, bigBody.data() + offset, 100'000);
            soup_message_body_complete(body);
        });
        server.on("/gzip", [](SoupServerMessage* m, const std::string&) {
            test::LocalHttpServer::reply(m, 200, test::gzipped(bigBody), "text/plain", {{"Content-Encoding", "gzip"}});
        });
        // Takes the connection over, promises more body than it sends and hangs up.
        server.on("/cut-short", [](SoupServerMessage* m, const std::string&) {
            GIOStream* connection = soup_server_message_steal_connection(m);
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'x');
            g_output_stream_write_all(g_io_stream_get_output_stream(connection), reply.data(), reply.size(), nullptr,
                                      nullptr, nullptr);
            g_io_stream_close(connection, nullptr, nullptr);
            g_object_unref(connection);
        });
        server.on("/needs-token", [](SoupServerMessage* m, const std::string&) {
            const char* token =
                soup_message_headers_get_one(soup_server_message_get_request_headers(m), "Authorization");
            const bool allowed = token && std::string(token) == "Bearer t0k";
            test::LocalHttpServer::reply(m, allowed ? 200 : 403, allowed ? "secret" : "forbidden");
        });
    }

    Json callWith(const Json& message) { return test::call(dispatcher, message).value_or(Json("<no reply>")); }
    Json downloadToPath(Json payload) { return callWith({{"action", "DOWNLOAD_TO_PATH"}, {"payload", payload}}); }

    LocalStorageService& storage = test::testStorage();
    test::LocalHttpServer server;
    std::shared_ptr<test::FakeWebView> page = std::make_shared<test::FakeWebView>();
    BridgeDispatcher dispatcher{page, {}};
    test::TempDir scratch;
};

}  // namespace

TEST_F(DownloadIntegrationTest, DownloadFileStoresTheBodyAndRepliesItsLocalUrl) {
    const int port = test::runTask(FileServer::instance().start());
    for (const std::string path : {"p1/report.pdf", "report.pdf"}) {
        SCOPED_TRACE(path);
        const Json reply = callWith({{"action", "DOWNLOAD_FILE"}, {"payload", {{"url", server.url("/report.pdf")}, {"path", path}}}});
        EXPECT_EQ(reply["success"], true);
        EXPECT_EQ(reply["localUrl"], "https://localhost:" + std::to_string(port) + "/downloaded-files/" + path);
        EXPECT_EQ(reply["path"], path);
        EXPECT_FALSE(reply.contains("downloadRoot"));
        EXPECT_EQ(test::readFile(storage.namespaceDir(StorageNamespace::downloadedFiles) / path), "%PDF-report");
    }
}

TEST_F(DownloadIntegrationTest, DownloadFileFailuresWriteNothing) {
    LogCapture log;
    struct Case {
        const char* name;
        Json payload;
        std::string error;
    };
    const Case cases[] = {
        {"not found", {{"url", server.url("/missing")}, {"path", "p/f.pdf"}},
         "badResponse: The request returned an invalid status code of 404."},
        {"empty body", {{"url", server.url("/empty")}, {"path", "p/f.pdf"}}, "Empty response"},
        {"no url", {{"path", "p/f.pdf"}}, "Missing url or path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json reply = callWith({{"action", "DOWNLOAD_FILE"}, {"payload", c.payload}});
        EXPECT_EQ(reply, Json({{"success", false}, {"error", c.error}}));
    }
    EXPECT_FALSE(fs::exists(storage.namespaceDir(StorageNamespace::downloadedFiles) / "p"));
    EXPECT_EQ(log.matching("Bridge [ERR] DOWNLOAD_FILE: ").size(), 2u) << "the missing-argument reply is not logged";
}

TEST_F(DownloadIntegrationTest, SaveFileToDownloadsPrefersTheUrl) {
    FakeSaveDialog dialog;
    platform::ScopedInstall<platform::SaveDialog> installed(dialog);
    dialog.answer = scratch.path() / "out.pdf";
    const Json payload = {{"filename", "r.pdf"}, {"url", server.url("/report.pdf")}, {"base64", base64::encode("b64")}};
    EXPECT_EQ(callWith({{"action", "SAVE_FILE_TO_DOWNLOADS"}, {"payload", payload}})["success"], true);
    EXPECT_EQ(test::readFile(*dialog.answer), "%PDF-report");

    const Json empty = {{"filename", "r.pdf"}, {"url", server.url("/empty")}};
    EXPECT_EQ(callWith({{"action", "SAVE_FILE_TO_DOWNLOADS"}, {"payload", empty}})["error"], "Empty response from URL");
}

TEST_F(DownloadIntegrationTest, DownloadToPathStreamsToAnyPath) {
    const fs::path dest = scratch.path() / "new" / "deeper" / "file.bin";
    const Json reply = downloadToPath({{"url", server.url("/big")}, {"destPath", dest.string()}});
    EXPECT_EQ(reply, Json({{"success", true}, {"filePath", dest.string()}, {"size", bigBody.size()}}));
    EXPECT_EQ(test::readFile(dest), bigBody);
    EXPECT_TRUE(pushedMessages(*page).empty()) << "no progress without a progress action";

    // Request headers are sent; an existing file is replaced.
    const Json secret = downloadToPath(
        {{"url", server.url("/needs-token")}, {"destPath", dest.string()}, {"headers", {{"Authorization", "Bearer t0k"}}}});
    EXPECT_EQ(secret["size"], 6);
    EXPECT_EQ(test::readFile(dest), "secret");
}

TEST_F(DownloadIntegrationTest, ProgressWithAKnownLengthSendsTheFirstAndTheLastMessage) {
    VirtualClock clock;  // never advanced: every chunk falls within 100 ms of the first
    Clock::install(&clock);
    const Json reply = downloadToPath({{"url", server.url("/big")},
                                       {"destPath", (scratch.path() / "f.bin").string()},
                                       {"progressAction", "DL_PROGRESS"},
                                       {"progressMeta", {{"fileId", 7}, {"action", "RENAMED"}}}});
    Clock::install(nullptr);
    ASSERT_EQ(reply["success"], true);
    const std::vector<Json> pushes = pushedMessages(*page);
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_LT(pushes[0]["received"].get<std::int64_t>(), static_cast<std::int64_t>(bigBody.size()));
    EXPECT_EQ(pushes[1], Json({{"action", "RENAMED"},
                               {"received", bigBody.size()},
                               {"total", bigBody.size()},
                               {"progress", 1.0},
                               {"fileId", 7}}))
        << "progressMeta is merged in and replaces the action";
}

TEST_F(DownloadIntegrationTest, ProgressWithoutALengthAnnouncesMinusOne) {
    VirtualClock clock;
    Clock::install(&clock);
    for (const std::string path : {"/chunked", "/gzip"}) {
        SCOPED_TRACE(path);
        page->scripts.clear();
        const fs::path dest = scratch.path() / "f.bin";
        const Json reply =
            downloadToPath({{"url", server.url(path)}, {"destPath", dest.string()}, {"progressAction", "P"}});
        EXPECT_EQ(reply["size"], bigBody.size());
        EXPECT_EQ(test::readFile(dest), bigBody) << "a compressed body is stored decoded";
        const std::vector<Json> pushes = pushedMessages(*page);
        ASSERT_EQ(pushes.size(), 1u) << "no forced final message when the total is unknown";
        EXPECT_EQ(pushes[0]["total"], -1);
        EXPECT_EQ(pushes[0]["progress"], 0.0);
        EXPECT_TRUE(pushes[0]["progress"].is_number_float());
    }
    Clock::install(nullptr);
}

TEST_F(DownloadIntegrationTest, AFailedTransferLeavesNoFile) {
    LogCapture log;
    struct Case {
        const char* name;
        std::string url;
    };
    const Case cases[] = {
        {"cut short", server.url("/cut-short")},
        {"404", server.url("/missing")},
        {"refused connection", "http://127.0.0.1:1/file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dest = scratch.path() / "old.bin";
        std::ofstream(dest) << "the previous download";
        const Json reply = downloadToPath({{"url", c.url}, {"destPath", dest.string()}, {"progressAction", "P"}});
        EXPECT_EQ(reply["success"], false);
        EXPECT_TRUE(reply["error"].is_string());
        EXPECT_FALSE(fs::exists(dest)) << "the old file is gone and no partial file is left";
    }
    EXPECT_EQ(log.matching("Bridge [ERR] DOWNLOAD_TO_PATH: ").size(), 3u);
}

TEST_F(DownloadIntegrationTest, DownloadToPathRefusals) {
    LogCapture log;
    const std::string dest = (scratch.path() / "f.bin").string();
    struct Case {
        const char* name;
        Json payload;
        std::string error;  // empty: any text
        bool logged;
    };
    const Case cases[] = {
        {"no url", {{"destPath", dest}}, "Missing \"url\" in payload", false},
        {"empty url", {{"url", ""}, {"destPath", dest}}, "Missing \"url\" in payload", false},
        {"no destPath", {{"url", server.url("/big")}}, "Missing \"destPath\" in payload", false},
        {"progressMeta not an object", {{"url", server.url("/big")}, {"destPath", dest}, {"progressMeta", 3}}, "", true},
        {"headers not an object", {{"url", server.url("/big")}, {"destPath", dest}, {"headers", "x"}}, "", true},
        {"url not a string", {{"url", 5}, {"destPath", dest}}, "", true},
        {"payload not an object", "text", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const Json reply = downloadToPath(c.payload);
        EXPECT_EQ(reply["success"], false);
        if (!c.error.empty()) EXPECT_EQ(reply["error"], c.error);
        EXPECT_EQ(log.matching("Bridge [ERR] DOWNLOAD_TO_PATH: ").size(), c.logged ? 1u : 0u);
    }
    EXPECT_FALSE(fs::exists(dest));
}
