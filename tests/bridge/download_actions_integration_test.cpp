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
#include "tests/tools/mirror_process.h"

using namespace brevina;
using test::LogCapture;
namespace fs = std::filesystem;

namespace {

// The JSON objects that the page received as pushes.
std::vector<Json> pushedMessages(const test::FakeWebView& view) {
    // Scripts without the marker are skipped, so the result holds only pushes, in the order in
    // which they were sent.
    std::vector<Json> messages;
    const std::string marker = "window.SdkReceiveMessage(";
    for (const std::string& script : view.scripts) {
        const auto start = script.find(marker);
        if (start == std::string::npos) continue;
        // The closing text includes a line feed. A raw line feed can't stand inside a JSON string,
        // so a message whose text contains ");" isn't cut early.
        const auto end = script.find(");\n", start);
        // The marker is 25 characters long. For a script that starts with it and carries {"a":1},
        // start is 0 and end is 32, so the 7 characters from position 25 are parsed.
        messages.push_back(Json::parse(script.substr(start + marker.size(), end - start - marker.size())));
    }
    return messages;
}

class FakeSaveDialog : public platform::SaveDialog {
public:
    // Ignores what the caller suggests and answers at once. Until a test sets answer, it is empty,
    // which means no path was chosen.
    Task<std::optional<fs::path>> chooseSavePath(std::string, std::string) override { co_return answer; }
    std::optional<fs::path> answer;
};

// 600,000 bytes, large enough to arrive in several pieces. The letters repeat every 26 bytes and
// 100,000 leaves a remainder of 4, so the second block of 100,000 starts with 'e' and not 'a'.
// Blocks that are swapped, lost or doubled therefore change the content.
const std::string bigBody = [] {
    std::string body(600'000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    return body;
}();

class DownloadIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Storage is shared by the whole test program, so files from earlier tests go first. This
        // also unsets the download root.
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
            // Chunked encoding sends no Content-Length, so the client can't know the total in
            // advance. The body goes out as six appended blocks of 100,000 bytes.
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
            // Stealing hands the connection and its reference to this handler: libsoup sends no
            // reply of its own, and the stream has to be closed and released here.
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
            // The header lookup gives null when the request has no such header, and a std::string
            // must not be built from null, so the pointer is tested first.
            const bool allowed = token && std::string(token) == "Bearer t0k";
            test::LocalHttpServer::reply(m, allowed ? 200 : 403, allowed ? "secret" : "forbidden");
        });
    }

    // A missing reply becomes a string that no test expects, so the checks fail instead of reading
    // an empty optional.
    Json callWith(const Json& message) { return test::call(dispatcher, message).value_or(Json("<no reply>")); }
    Json downloadToPath(Json payload) { return callWith({{"action", "DOWNLOAD_TO_PATH"}, {"payload", payload}}); }

    // Members are built in this order: page must exist before dispatcher takes it. They are
    // destroyed in reverse, so the server outlives the dispatcher that calls it.
    LocalStorageService& storage = test::testStorage();
    test::LocalHttpServer server;
    std::shared_ptr<test::FakeWebView> page = std::make_shared<test::FakeWebView>();
    BridgeDispatcher dispatcher{page, {}};
    test::TempDir scratch;
};

}  // namespace

TEST_F(DownloadIntegrationTest, DownloadFileStoresTheBodyAndRepliesItsLocalUrl) {
    // The local URL contains the port that the file server really got, so the server has to be
    // started before the replies are compared.
    const int port = test::runTask(FileServer::instance().start());
    // One path with a directory and one without, since both forms have to end up in the URL and on
    // disk unchanged.
    for (const std::string path : {"p1/report.pdf", "report.pdf"}) {
        SCOPED_TRACE(path);
        const Json reply = callWith({{"action", "DOWNLOAD_FILE"}, {"payload", {{"url", server.url("/report.pdf")}, {"path", path}}}});
        EXPECT_EQ(reply["success"], true);
        EXPECT_EQ(reply["localUrl"], "https://localhost:" + std::to_string(port) + "/downloaded-files/" + path);
        EXPECT_EQ(reply["path"], path);
        // SetUp has unset the download root, and in that state the reply must not mention one.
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
        // Compared as a whole object, so a failure reply can't carry a localUrl or path beside the
        // error.
        EXPECT_EQ(reply, Json({{"success", false}, {"error", c.error}}));
    }
    // Not even the parent directory of p/f.pdf may have been created.
    EXPECT_FALSE(fs::exists(storage.namespaceDir(StorageNamespace::downloadedFiles) / "p"));
    EXPECT_EQ(log.matching("Bridge [ERR] DOWNLOAD_FILE: ").size(), 2u) << "the missing-argument reply is not logged";
}

TEST_F(DownloadIntegrationTest, SaveFileToDownloadsPrefersTheUrl) {
    FakeSaveDialog dialog;
    platform::ScopedInstall<platform::SaveDialog> installed(dialog);
    dialog.answer = scratch.path() / "out.pdf";
    // Both sources are given with different contents, so the saved text shows which one was used:
    // "%PDF-report" from the URL, not "b64".
    const Json payload = {{"filename", "r.pdf"}, {"url", server.url("/report.pdf")}, {"base64", base64::encode("b64")}};
    EXPECT_EQ(callWith({{"action", "SAVE_FILE_TO_DOWNLOADS"}, {"payload", payload}})["success"], true);
    EXPECT_EQ(test::readFile(*dialog.answer), "%PDF-report");
    EXPECT_EQ(fs::status(*dialog.answer).permissions(), fs::perms(usualFileMode())) << "the learner's file";

    // The dialog would still answer with a path, but an empty body is reported as an error in
    // place of a success.
    const Json empty = {{"filename", "r.pdf"}, {"url", server.url("/empty")}};
    EXPECT_EQ(callWith({{"action", "SAVE_FILE_TO_DOWNLOADS"}, {"payload", empty}})["error"], "Empty response from URL");
}

TEST_F(DownloadIntegrationTest, DownloadToPathStreamsToAnyPath) {
    // Neither new nor deeper exists yet, so the action has to create the parent directories
    // itself.
    const fs::path dest = scratch.path() / "new" / "deeper" / "file.bin";
    const Json reply = downloadToPath({{"url", server.url("/big")}, {"destPath", dest.string()}});
    EXPECT_EQ(reply, Json({{"success", true}, {"filePath", dest.string()}, {"size", bigBody.size()}}));
    EXPECT_EQ(test::readFile(dest), bigBody);
    EXPECT_EQ(fs::status(dest).permissions(), fs::perms(usualFileMode())) << "the learner's file, not a private one";
    EXPECT_TRUE(pushedMessages(*page).empty()) << "no progress without a progress action";

    // Request headers are sent; an existing file is replaced.
    const Json secret = downloadToPath(
        {{"url", server.url("/needs-token")}, {"destPath", dest.string()}, {"headers", {{"Authorization", "Bearer t0k"}}}});
    // "secret" is 6 bytes, while the refusal "forbidden" would be 9 and come with status 403.
    // Since dest held 600,000 bytes before, reading back exactly "secret" also proves that nothing
    // of the old file remains.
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
    // Uninstalled before the first ASSERT, which would leave the test at once, with the global
    // clock still pointing at a local object.
    Clock::install(nullptr);
    ASSERT_EQ(reply["success"], true);
    const std::vector<Json> pushes = pushedMessages(*page);
    // With time standing still, the pieces between the first and the last are held back. The last
    // message is sent in spite of the interval, because the known total has been reached.
    ASSERT_EQ(pushes.size(), 2u);
    // The first message must tell of a partial body. If it already reported all 600,000 bytes, it
    // would say nothing about progress.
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
        // Both rounds use the same page, so the pushes of the chunked round must go before the
        // gzip round is counted.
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
        // The comparison above would also accept an integer 0, because JSON numbers compare by
        // value. The page is to get a floating-point number here too.
        EXPECT_TRUE(pushes[0]["progress"].is_number_float());
    }
    Clock::install(nullptr);
}

// An origin that answers at once with the head and the first 5,000 bytes of
// a 10,000-byte body, then holds the connection until released: it then
// sends the rest, or hangs up (a transfer cut short); later requests find it
// gone.
class HeldOrigin {
public:
    // The handler keeps a pointer to this object, so the origin has to stay where it is and must
    // be alive for every request to its path.
    HeldOrigin(test::LocalHttpServer& server, const std::string& path, char fill, bool completes)
        : m_body(10'000, fill), m_completes(completes) {
        server.on(path, [this](SoupServerMessage* m, const std::string&) {
            if (m_released) {
                // Once let go, the origin is gone: a retry finds it hanging up.
                GIOStream* gone = soup_server_message_steal_connection(m);
                g_io_stream_close(gone, nullptr, nullptr);
                g_object_unref(gone);
                return;
            }
            // Keeping the stolen stream open is what holds the transfer, and it is also what makes
            // holding() true.
            m_connection = soup_server_message_steal_connection(m);
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_body.size()) + "\r\n\r\n";
            send(head + m_body.substr(0, 5000));
        });
    }
    // If an ASSERT leaves the test early, the held connection is still closed and its reference
    // dropped.
    ~HeldOrigin() { release(); }
    bool holding() const { return m_connection != nullptr; }
    void release() {
        // Does nothing before a request has arrived or after an earlier release, so the explicit
        // call and the one in the destructor can both run.
        if (!m_connection) return;
        // Set before the connection closes, so a retry prompted by the hang-up meets an origin
        // that is already gone.
        m_released = true;
        // 5,000 bytes were sent with the head, and these 5,000 make up the promised 10,000.
        // Without them the client sees the body end halfway.
        if (m_completes) send(m_body.substr(5000));
        g_io_stream_close(m_connection, nullptr, nullptr);
        g_object_unref(std::exchange(m_connection, nullptr));
    }
    const std::string& body() const { return m_body; }

private:
    void send(const std::string& bytes) {
        // Blocks until all bytes are handed over. The result and the error are ignored, since the
        // client may have gone by then.
        g_output_stream_write_all(g_io_stream_get_output_stream(m_connection), bytes.data(), bytes.size(), nullptr,
                                  nullptr, nullptr);
    }
    std::string m_body;
    bool m_completes;
    bool m_released = false;
    GIOStream* m_connection = nullptr;
};

// Two calls to one path, one held mid-body while the other finishes: the
// file on disk is the whole body of the successful call that finished last
// (or the earlier file), each reply tells its own outcome, and neither call
// removes the other's file or leaves a temporary file behind.
TEST_F(DownloadIntegrationTest, TwoDownloadsToOnePathLeaveTheLastWholeFile) {
    struct Case {
        const char* label;
        bool slowSucceeds;
        bool fastSucceeds;
        bool slowIssuedFirst;
    };
    const Case cases[] = {
        {"slow succeeds, fast fails, slow first", true, false, true},
        {"slow succeeds, fast fails, fast first", true, false, false},
        {"slow fails, fast succeeds, slow first", false, true, true},
        {"slow fails, fast succeeds, fast first", false, true, false},
        {"both succeed", true, true, true},
        {"both fail", false, false, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path directory = scratch.path() / ("race-" + std::to_string(round));
        const fs::path dest = directory / "shared.bin";
        fs::create_directories(directory);
        std::ofstream(dest) << "the earlier file";
        // Each round gets a path of its own, because the handler of an earlier round still points
        // at that round's destroyed origin.
        const std::string slowPath = "/held-" + std::to_string(round++);
        HeldOrigin slow(server, slowPath, 'S', c.slowSucceeds);
        server.on("/fast-ok", [](SoupServerMessage* m, const std::string&) {
            test::LocalHttpServer::reply(m, 200, std::string(10'000, 'F'), "application/octet-stream");
        });

        std::optional<Json> slowReply, fastReply;
        // The coroutine reaches this and dest through the closure, so run has to outlive the
        // calls, and it does because the inner block ends first. The URL is passed by value and
        // lives in the coroutine itself.
        auto run = [this, &dest](std::string url, std::optional<Json>* reply) -> Task<void> {
            std::vector<Json> arguments;
            arguments.push_back(Json{{"action", "DOWNLOAD_TO_PATH"},
                                     {"payload", {{"url", url}, {"destPath", dest.string()}}}});
            *reply = (co_await dispatcher.handleCall(std::move(arguments))).value_or(Json("<no reply>"));
        };
        const std::string slowUrl = server.url(slowPath);
        const std::string fastUrl = server.url(c.fastSucceeds ? "/fast-ok" : "/cut-short");
        {
            AsyncScope calls(nullptr);
            // The flag only changes which call prepares its download first. The slow one still
            // finishes last in either order, as it waits for release().
            if (c.slowIssuedFirst) calls.spawn(run(slowUrl, &slowReply));
            calls.spawn(run(fastUrl, &fastReply));
            if (!c.slowIssuedFirst) calls.spawn(run(slowUrl, &slowReply));
            // The fast call ends while the slow one is still mid-body.
            ASSERT_TRUE(test::runLoopUntil([&] { return fastReply.has_value() && slow.holding(); }));
            // Makes sure that the calls really overlap: the fast one is done while the slow one
            // has no reply yet.
            EXPECT_FALSE(slowReply.has_value());
            // Depending on the case, this sends the second half or hangs up, and only then can the
            // slow call end.
            slow.release();
            ASSERT_TRUE(test::runLoopUntil([&] { return slowReply.has_value(); }));
        }

        EXPECT_EQ((*fastReply)["success"], c.fastSucceeds) << fastReply->dump();
        EXPECT_EQ((*slowReply)["success"], c.slowSucceeds) << slowReply->dump();
        // The slow call ends last, so its body wins if it succeeds. If it fails, the fast body has
        // to survive, and if both fail, the earlier text. For "both succeed" that is 10,000 times
        // 'S', for "slow fails, fast succeeds" 10,000 times 'F'.
        const std::string expected = c.slowSucceeds   ? slow.body()
                                     : c.fastSucceeds ? std::string(10'000, 'F')
                                                      : std::string("the earlier file");
        EXPECT_EQ(test::readFile(dest), expected);
        // Both bodies have the same length, so the size says only that a transfer was complete.
        // The fill letter tells whose file it is.
        for (const auto* reply : {&*slowReply, &*fastReply})
            if ((*reply)["success"] == true) EXPECT_EQ((*reply)["size"], 10'000);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"shared.bin"}) << "no temporary file is left";
    }
}

TEST_F(DownloadIntegrationTest, AFailedTransferLeavesThePreviousFileAndNoPartialOne) {
    LogCapture log;
    struct Case {
        const char* name;
        std::string url;
    };
    // Three ways to fail: in the middle of the body, with an HTTP error status, and before there
    // is any connection at all.
    const Case cases[] = {
        {"cut short", server.url("/cut-short")},
        {"404", server.url("/missing")},
        {"refused connection", "http://127.0.0.1:1/file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A directory for each case, so the count of one entry below can't be disturbed by files
        // of another case.
        const fs::path directory = scratch.path() / c.name;
        const fs::path dest = directory / "old.bin";
        fs::create_directories(directory);
        std::ofstream(dest) << "the previous download";
        const Json reply = downloadToPath({{"url", c.url}, {"destPath", dest.string()}, {"progressAction", "P"}});
        EXPECT_EQ(reply["success"], false);
        EXPECT_TRUE(reply["error"].is_string());
        EXPECT_EQ(test::readFile(dest), "the previous download") << "a file is only ever replaced whole";
        EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 1)
            << "no partial file is left";
    }
    // One line for each case, so however often a transfer is tried again, its failure is logged
    // once.
    EXPECT_EQ(log.matching("Bridge [ERR] DOWNLOAD_TO_PATH: ").size(), 3u);
}

// A transfer cut in the middle goes on from the cut (Range and If-Range on
// the mirror tool): the page sees one success, and its progress never goes
// backwards.
TEST_F(DownloadIntegrationTest, DownloadToPathResumesACutTransfer) {
    // The served files have their own directory, so scratch holds nothing but what the download
    // writes.
    test::TempDir root;
    test::writeFile(root.path() / "big.bin", bigBody);
    test::MirrorProcess mirror(root.path());
    mirror.configure("mode=cut&cut=250000");
    const fs::path dest = scratch.path() / "resumed.bin";
    const Json reply = downloadToPath(
        {{"url", mirror.url("/big.bin")}, {"destPath", dest.string()}, {"progressAction", "P"}});
    EXPECT_EQ(reply, Json({{"success", true}, {"filePath", dest.string()}, {"size", bigBody.size()}}));
    EXPECT_EQ(test::readFile(dest), bigBody);
    // The first connection delivers 250,000 bytes and the rest is 350,000, together 600,000.
    // Starting again from zero would make the mirror send 850,000.
    EXPECT_EQ(mirror.bytesSent(), static_cast<std::int64_t>(bigBody.size())) << "nothing is fetched twice";
    // Starts below zero so that a first message with 0 bytes received would pass too.
    std::int64_t last = -1;
    const std::vector<Json> pushes = pushedMessages(*page);
    ASSERT_FALSE(pushes.empty());
    for (const Json& push : pushes) {
        // Strictly greater: neither a step back after the cut nor a repeated count is accepted.
        EXPECT_GT(push["received"].get<std::int64_t>(), last);
        last = push["received"];
    }
    EXPECT_EQ(last, static_cast<std::int64_t>(bigBody.size()));
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1)
        << "no partial file is left";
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
    // An absent or empty argument is an ordinary refusal with a fixed text and no log line, while
    // a value of the wrong type is logged as an error. The wrong progressMeta is refused even
    // though no progressAction asks for messages.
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
        // A capture for each case, so that the expected count is 0 or 1 and doesn't grow from case
        // to case.
        LogCapture log;
        const Json reply = downloadToPath(c.payload);
        EXPECT_EQ(reply["success"], false);
        if (!c.error.empty()) EXPECT_EQ(reply["error"], c.error);
        EXPECT_EQ(log.matching("Bridge [ERR] DOWNLOAD_TO_PATH: ").size(), c.logged ? 1u : 0u);
    }
    // None of the refused calls may have created the file, including those that had a valid URL
    // and destination.
    EXPECT_FALSE(fs::exists(dest));
}

// A call dropped at any step (the page gone while the destination is being
// made ready, while the temporary file is being created, mid-body) leaves no
// temporary file behind, and the destination is either absent or whole.
TEST_F(DownloadIntegrationTest, ADownloadToPathDroppedAtAnyStepLeavesNoPartialFile) {
    // Each round lets the call run one loop iteration longer before dropping it. Round 0 drops it
    // right after the spawn, and round 23 after at most 23 iterations, so the cut falls at
    // different stages of the work.
    for (int steps = 0; steps < 24; ++steps) {
        SCOPED_TRACE(steps);
        const fs::path directory = scratch.path() / ("dropped-" + std::to_string(steps));
        const fs::path dest = directory / "dest.bin";
        fs::create_directories(directory);
        bool replied = false;
        {
            AsyncScope calls(nullptr);
            // The lambda captures nothing, because the closure is a temporary that is gone after
            // this statement while the coroutine lives on. What it needs comes in as parameters,
            // and the objects passed by reference are declared outside the scope.
            calls.spawn([](BridgeDispatcher& d, std::string url, std::string to, bool& done) -> Task<void> {
                std::vector<Json> arguments;
                arguments.push_back(
                    Json{{"action", "DOWNLOAD_TO_PATH"}, {"payload", {{"url", url}, {"destPath", to}}}});
                co_await d.handleCall(std::move(arguments));
                done = true;
            }(dispatcher, server.url("/big"), dest.string(), replied));
            // Let the call get a few steps in, its worker threads included.
            for (int i = 0; i < steps && !replied; ++i) {
                // FALSE keeps the iteration from waiting for an event, so a step can't block. The
                // 300 microseconds after it give worker threads time to move on.
                g_main_context_iteration(nullptr, FALSE);
                g_usleep(300);
            }
        }  // the call is dropped here
        // A create that was under way when the call was dropped ends, and its file goes.
        test::runLoopUntil([] { return false; }, std::chrono::milliseconds(100));
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
        // An empty directory is a valid outcome: the call was dropped before its file took the
        // final name. Otherwise the destination must be the only entry, with all 600,000 bytes.
        if (names.empty()) continue;
        EXPECT_EQ(names, std::vector<std::string>{"dest.bin"});
        EXPECT_EQ(test::readFile(dest), bigBody) << "a destination is only ever whole";
    }
}
