// The download and save actions that need no network: the progress rate
// limit on the virtual clock, base64 files, deletion candidates, the save
// dialog and the download-root record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/bridge/download_actions.h"
#include "app/bridge/storage_actions.h"
#include "app/platform/save_dialog.h"
#include "app/runtime/clock.h"
#include "app/runtime/file_io.h"
#include "app/storage/base64.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/storage/log_capture.h"
#include "tests/support/test_files.h"

using namespace brevina;
using namespace std::chrono_literals;
using test::LogCapture;
namespace fs = std::filesystem;

namespace {

// Answers the save dialog with a fixed path, or cancels when it has none.
class FakeSaveDialog : public platform::SaveDialog {
public:
    // The coroutine records the request before it finishes, so asked also holds the dialogs that
    // end in a cancel. It returns a copy of answer, which therefore stays in place for later calls
    // until a test changes it.
    Task<std::optional<fs::path>> chooseSavePath(std::string title, std::string defaultName) override {
        asked.emplace_back(std::move(title), std::move(defaultName));
        co_return answer;
    }
    std::optional<fs::path> answer;
    std::vector<std::pair<std::string, std::string>> asked;
};

// Each test gets its own dispatcher, but storage is a reference to the shared test storage. State
// that a test leaves there would reach the next one, which is why SetUp clears the files and
// TearDown resets the root.
class DownloadActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::clearTestStorage();
        setDownloadRootLoader(loadDownloadRoot);
    }
    void TearDown() override {
        // Undoes both hooks into shared state. A root left set could point into the temporary
        // directory of a finished test.
        setDownloadRootLoader({});
        storage.setDownloadRoot(std::nullopt);
    }

    // A missing reply becomes a marker string, so a comparison fails with readable output and no
    // empty optional is dereferenced. Exceptions from the dispatcher pass through, which the
    // EXPECT_THROW check for a wrongly shaped payload needs.
    Json callWith(const Json& message) {
        std::optional<Json> reply = test::call(dispatcher, message);
        return reply.value_or(Json("<no reply>"));
    }
    // The tests look here for files stored while no download root is set. Files stored under a
    // root are looked up below that root's own path.
    fs::path downloads() const { return storage.namespaceDir(StorageNamespace::downloadedFiles); }

    LocalStorageService& storage = test::testStorage();
    BridgeDispatcher dispatcher{std::make_shared<test::FakeWebView>(), {}};
};

}  // namespace

TEST(ProgressThrottle, SendsTheFirstAndTheCompletingAndAtMostOnePer100Ms) {
    VirtualClock clock;
    // Installed before the first shouldSend, so the steps need no real waiting. The checks below
    // are EXPECT and not ASSERT, so a failed one still reaches the line that takes the local clock
    // out again.
    Clock::install(&clock);
    struct Step {
        Millis advance;
        std::int64_t received;
        std::int64_t total;
        bool sent;
    };
    // The advances add up, and a sent message starts a new interval. The first goes out at 0 ms,
    // those at 50 and 99 ms are held back, and the one at 100 ms is sent. The next comes 0 ms
    // after that and is held back, while 100 of 100 passes with no time gone by.
    const Step steps[] = {
        {0ms, 10, 100, true},    // the first chunk always
        {50ms, 20, 100, false},  // 50 ms after the last message
        {49ms, 30, 100, false},  // 99 ms
        {1ms, 40, 100, true},    // 100 ms: more than 99,999 us
        {0ms, 50, 100, false},
        {0ms, 100, 100, true},   // the completing chunk always
        {0ms, 120, 100, true},   // beyond the total still counts as complete
    };
    // One object serves all steps, because each answer depends on when the previous message was
    // sent.
    ProgressThrottle throttle;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.received);
        clock.advance(step.advance);
        EXPECT_EQ(throttle.shouldSend(step.received, step.total), step.sent);
    }

    // Without a known total nothing completes: only the time counts.
    ProgressThrottle unknown;
    EXPECT_TRUE(unknown.shouldSend(1, -1));
    EXPECT_FALSE(unknown.shouldSend(2, -1));
    // A total of 0 has to count as unknown, like -1. A plain comparison of received with total
    // would take 3 of 0 as complete and send it.
    EXPECT_FALSE(unknown.shouldSend(3, 0));
    clock.advance(100ms);
    EXPECT_TRUE(unknown.shouldSend(4, -1));
    // Takes the virtual clock out before it goes out of scope, so no pointer to a dead local stays
    // installed.
    Clock::install(nullptr);
}

TEST_F(DownloadActionsTest, SaveBase64FileStoresBelowTheDownloadsArea) {
    const Json reply = callWith({{"action", "SAVE_BASE64_FILE"},
                                 {"payload", {{"base64", base64::encode("%PDF-1.7")}, {"path", "p1/report.pdf"}}}});
    // Comparing the whole object also checks which keys exist: localUrl is present with a null
    // value, while downloadRoot must be absent.
    EXPECT_EQ(reply, Json::parse(R"({"success": true, "localUrl": null, "path": "p1/report.pdf"})"))
        << "no local URL while the file server has no port, no downloadRoot without a root";
    EXPECT_EQ(test::readFile(downloads() / "p1" / "report.pdf"), "%PDF-1.7");

    // Folder names are sanitised, the file name is kept.
    callWith({{"action", "SAVE_BASE64_FILE"}, {"payload", {{"base64", "AA=="}, {"path", "my folder/a b.bin"}}}});
    // The text "AA==" decodes to a single zero byte, so the expected string is built with an
    // explicit length; a plain literal would end at the zero and be empty. The space in the folder
    // became an underscore, the one in the file name stayed.
    EXPECT_EQ(test::readFile(downloads() / "my_folder" / "a b.bin"), std::string(1, '\0'));
}

TEST_F(DownloadActionsTest, SaveBase64FileFailures) {
    LogCapture log;
    struct Case {
        const char* name;
        Json payload;
        // An empty string means that the error text is not compared, only that the call failed.
        std::string error;
        std::size_t errorLines;
    };
    // Missing or null fields are ordinary refusals and log nothing. Text that does not decode and
    // a path that climbs out each log one error line.
    const Case cases[] = {
        {"no payload", nullptr, "Missing base64 or path", 0},
        {"no path", {{"base64", "AA=="}}, "Missing base64 or path", 0},
        {"null base64", {{"base64", nullptr}, {"path", "a.bin"}}, "Missing base64 or path", 0},
        {"not base64", {{"base64", "@@@"}, {"path", "a.bin"}}, "Invalid base64 text", 1},
        {"climbing path", {{"base64", "AA=="}, {"path", "../a.bin"}}, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case, so errorLines counts only what this one call logged.
        LogCapture log;
        Json message = {{"action", "SAVE_BASE64_FILE"}};
        // A null payload in the table stands for a message without the key, not for a key with a
        // null value.
        if (!c.payload.is_null()) message["payload"] = c.payload;
        const Json reply = callWith(message);
        EXPECT_EQ(reply["success"], false);
        if (!c.error.empty()) EXPECT_EQ(reply["error"], c.error);
        EXPECT_EQ(log.matching("Bridge [ERR] SAVE_BASE64_FILE: ").size(), c.errorLines);
    }
    // The path "../a.bin" must not have left a file at the storage root.
    EXPECT_FALSE(fs::exists(storage.rootPath() / "a.bin"));
    // A payload of the wrong shape makes the call fail.
    EXPECT_THROW(callWith({{"action", "SAVE_BASE64_FILE"}, {"payload", {{"base64", 5}, {"path", "a"}}}}),
                 BridgeMessageError);
}

TEST_F(DownloadActionsTest, DeleteFileTriesTheThreeCandidates) {
    test::TempDir root;
    test::writeFile(downloads() / "p1" / "a.pdf", "a");
    test::writeFile(downloads() / "p1" / "old.pdf", "stored before the root was set");
    // The file really exists, so the failed deletion through "x/../x/inside.pdf" below shows that
    // the path was refused and not merely that nothing was found.
    test::writeFile(downloads() / "x" / "inside.pdf", "would be named by x/../x/inside.pdf");

    EXPECT_EQ(callWith({{"action", "DELETE_FILE"}, {"payload", {{"path", "p1/a.pdf"}}}}), Json({{"success", true}}));
    EXPECT_FALSE(fs::exists(downloads() / "p1" / "a.pdf"));
    // Deleting the same file again is a failure without an error text, unlike a request that names
    // no path.
    EXPECT_EQ(callWith({{"action", "DELETE_FILE"}, {"payload", {{"path", "p1/a.pdf"}}}}), Json({{"success", false}}));
    EXPECT_EQ(callWith({{"action", "DELETE_FILE"}, {"payload", {{"path", "x/../x/inside.pdf"}}}}),
              Json({{"success", false}}));
    EXPECT_TRUE(fs::exists(downloads() / "x" / "inside.pdf"));
    EXPECT_EQ(callWith({{"action", "DELETE_FILE"}}), Json::parse(R"({"success": false, "error": "Missing path"})"));

    // With a root set, the default directory is still searched (candidate C).
    storage.setDownloadRoot(root.path());
    test::writeFile(root.path() / "p1" / "new.pdf", "n");
    // The two files separate the places searched: old.pdf exists only in the default directory and
    // new.pdf only below the root, yet both deletions succeed with the root set.
    EXPECT_EQ(callWith({{"action", "DELETE_FILE"}, {"payload", {{"path", "p1/old.pdf"}}}}), Json({{"success", true}}));
    EXPECT_FALSE(fs::exists(downloads() / "p1" / "old.pdf"));
    EXPECT_EQ(callWith({{"action", "DELETE_FILE"}, {"payload", {{"path", "p1/new.pdf"}}}}), Json({{"success", true}}));
    EXPECT_FALSE(fs::exists(root.path() / "p1" / "new.pdf"));
}

TEST_F(DownloadActionsTest, SaveFileToDownloadsAsksWhereAndWritesThere) {
    test::TempDir target;
    FakeSaveDialog dialog;
    // Declared after dialog and so destroyed before it, which means the fake outlives its
    // installation.
    platform::ScopedInstall<platform::SaveDialog> installed(dialog);
    const Json message = {{"action", "SAVE_FILE_TO_DOWNLOADS"},
                          {"payload", {{"filename", "Report \"Q1\"; rm -rf ~.pdf"}, {"base64", base64::encode("pdf")}}}};

    dialog.answer = target.path() / "chosen.pdf";
    // The old text is longer than the new one. Writing over it without truncating would leave "pdf
    // content" instead of "pdf".
    test::writeFile(*dialog.answer, "old content");
    EXPECT_EQ(callWith(message), Json({{"success", true}, {"path", dialog.answer->string()}}));
    EXPECT_EQ(test::readFile(*dialog.answer), "pdf");
    // ASSERT, because the next lines index the first element.
    ASSERT_EQ(dialog.asked.size(), 1u);
    EXPECT_EQ(dialog.asked[0].first, "Save PDF");
    EXPECT_EQ(dialog.asked[0].second, "Report \"Q1\"; rm -rf ~.pdf") << "the name is only the dialog's suggestion";

    dialog.answer.reset();
    EXPECT_EQ(callWith(message), Json::parse(R"({"success": false, "error": "Cancelled"})"));

    for (const Json& payload : {Json{{"base64", "AA=="}}, Json{{"filename", "a.pdf"}}}) {
        EXPECT_EQ(callWith({{"action", "SAVE_FILE_TO_DOWNLOADS"}, {"payload", payload}}),
                  Json::parse(R"({"success": false, "error": "Missing filename, and either url or base64"})"));
    }
    // Two dialogs in all: the answered one and the cancelled one. The two incomplete payloads were
    // refused before anything was asked.
    EXPECT_EQ(dialog.asked.size(), 2u) << "no dialog for a refused request";
}

TEST_F(DownloadActionsTest, TheDownloadRootRecordMovesTheDownloadsArea) {
    test::TempDir root;
    LogCapture log;
    // Goes through the ordinary SAVE action, so the test covers the path from a stored record to
    // the root that storage uses.
    auto saveRoot = [&](Json data) {
        return test::call(dispatcher, {{"action", "SAVE"}, {"path", "__global/download_root"}, {"payload", data}});
    };

    saveRoot({{"activePath", root.path().string()}});
    EXPECT_EQ(storage.downloadRoot(), root.path());
    EXPECT_EQ(log.matching("Storage [INF] Download root config loaded: active=" + root.path().string()).size(), 1u);
    const Json reply = callWith({{"action", "SAVE_BASE64_FILE"}, {"payload", {{"base64", "AA=="}, {"path", "f/a.bin"}}}});
    EXPECT_EQ(reply["downloadRoot"], root.path().string());
    EXPECT_TRUE(fs::exists(root.path() / "f" / "a.bin"));

    // A null path is a valid record: it clears the root and is logged as active=null.
    saveRoot({{"activePath", nullptr}});
    EXPECT_EQ(storage.downloadRoot(), std::nullopt);
    EXPECT_EQ(log.matching("Storage [INF] Download root config loaded: active=null").size(), 1u);

    // The previous step left no root, so one is set directly here. Otherwise the check that a
    // malformed record clears it would pass without anything having happened.
    storage.setDownloadRoot(root.path());
    saveRoot("not an object");
    EXPECT_EQ(storage.downloadRoot(), std::nullopt);
    EXPECT_EQ(log.matching("Download root config loaded").size(), 2u) << "nothing logged for a value that is no object";
}
