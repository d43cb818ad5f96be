// The storage actions through the standard dispatcher, on real encrypted
// records in a temporary support directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/bridge/storage_actions.h"
#include "app/runtime/file_io.h"
#include "tests/bridge/bridge_test_support.h"

using namespace brevina;
using test::LogCapture;

namespace {

// Messages written as JSON text go through a dispatcher to the storage service the tests share,
// and the results are checked by further messages, by looking at the files, or in the captured
// log. Storage is emptied before each test, because records would otherwise carry over from one to
// the next. SAVE and DELETE give no reply, so a failed save shows only in the log. READ answers
// null where it has no record to give, LIST answers an empty array, and CLEAR_PROJECT answers with
// a success flag.
class StorageActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::clearTestStorage();
        // The loader is set through a free function and outlives the fixture, so it is cleared on
        // both sides of a test. One test installs a loader that points at a local counter; left in
        // place, it would write through a dangling pointer at the next save of the download root.
        setDownloadRootLoader({});
    }
    void TearDown() override { setDownloadRootLoader({}); }

    // An empty optional means that no reply was sent, which differs from a reply of Json(nullptr).
    // Tests that dereference the result rely on the action replying.
    std::optional<Json> callWith(const std::string& text) { return test::call(dispatcher, Json::parse(text)); }

    LocalStorageService& storage = test::testStorage();
    BridgeDispatcher dispatcher{std::make_shared<test::FakeWebView>(), {}};
};

}  // namespace

TEST_F(StorageActionsTest, SaveThenReadGivesTheRecord) {
    EXPECT_EQ(callWith(R"({"action": "SAVE", "namespace": "__global", "key": "theme",
                           "payload": {"dark": true}, "etag": "tag-1"})"),
              std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(storage.recordPath(StorageNamespace::global, "theme")))
        << "the record is on disk when the call completes";

    const Json first = *callWith(R"({"action": "READ", "namespace": "__global", "key": "theme"})");
    EXPECT_TRUE(first["createdAt"].is_string());
    EXPECT_TRUE(first["updatedAt"].is_string());
    EXPECT_EQ(first["etag"], "tag-1");
    EXPECT_EQ(first["data"], Json::parse(R"({"dark": true})"));

    // A second save without an etag keeps "createdAt" and drops "etag"; no payload stores null.
    callWith(R"({"action": "SAVE", "path": "__global/theme"})");
    // The path form names the same record that was first saved by namespace and key.
    const Json second = *callWith(R"({"action": "READ", "path": "__global/theme"})");
    EXPECT_EQ(second["createdAt"], first["createdAt"]);
    EXPECT_FALSE(second.contains("etag"));
    // Presence is checked first, since a missing key must not pass for a stored null.
    EXPECT_TRUE(second.contains("data") && second["data"].is_null());
}

// Each form is checked against the other: saved by path and read by fields, then deleted by fields
// and read by path. The path splits into namespace, project id and key.
TEST_F(StorageActionsTest, PathAndFieldsAddressTheSameRecord) {
    callWith(R"({"action": "SAVE", "path": "projects/p1/progress", "payload": 42})");
    EXPECT_EQ((*callWith(R"({"action": "READ", "namespace": "projects", "projectId": "p1", "key": "progress"})"))["data"],
              42);
    callWith(R"({"action": "DELETE", "namespace": "projects", "projectId": "p1", "key": "progress"})");
    EXPECT_EQ(callWith(R"({"action": "READ", "path": "projects/p1/progress"})"), Json(nullptr));
}

TEST_F(StorageActionsTest, MessagesWithoutALocation) {
    LogCapture log;
    struct Case {
        const char* message;
        std::optional<Json> reply;
    };
    // A projects record needs a project id, and the global namespace is spelled "__global", so
    // "global" names nothing. A path that is present but incomplete, such as "projects/", is not
    // rescued by valid namespace and key fields beside it.
    const Case cases[] = {
        {R"({"action": "SAVE", "namespace": "projects", "key": "k", "payload": 1})", std::nullopt},
        {R"({"action": "DELETE", "namespace": "projects", "key": "k"})", std::nullopt},
        {R"({"action": "READ", "namespace": "global", "key": "k"})", Json(nullptr)},
        {R"({"action": "READ", "path": "projects/", "namespace": "__global", "key": "k"})", Json(nullptr)},
        {R"({"action": "LIST", "namespace": "nope", "key": ""})", Json::array()},
        // Present but never saved.
        {R"({"action": "READ", "namespace": "__global", "key": "never"})", Json(nullptr)},
        {R"({"action": "DELETE", "namespace": "__global", "key": "never"})", std::nullopt},
        {R"({"action": "LIST", "namespace": "projects", "projectId": "nobody", "key": ""})", Json::array()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(callWith(c.message), c.reply);
    }
    EXPECT_TRUE(log.lines().empty());
    // is_empty throws when the directory does not exist, so this also needs the namespace
    // directory to be there. It shows too that listing the unknown project created no directory
    // for it.
    EXPECT_TRUE(std::filesystem::is_empty(storage.namespaceDir(StorageNamespace::projects))) << "nothing written";
}

TEST_F(StorageActionsTest, ReadOfARecordThatCannotBeDecryptedIsNull) {
    const auto path = storage.recordPath(StorageNamespace::global, "broken");
    // Written past the service, straight to the record's file. The temporary stream closes at the
    // end of the statement, so the bytes are in the file before the READ.
    std::ofstream(path) << "not ciphertext";
    LogCapture log;
    EXPECT_EQ(callWith(R"({"action": "READ", "namespace": "__global", "key": "broken"})"), Json(nullptr));
    // The reply is the same null as for a record that was never saved; only this line, logged by
    // the storage and not by the bridge, tells the two apart.
    EXPECT_EQ(test::countContaining(log, "Storage [ERR] readJson error for broken: "), 1u);
}

TEST_F(StorageActionsTest, BatchReadKeepsOrderAndNullsFailedElements) {
    callWith(R"({"action": "SAVE", "namespace": "__global", "key": "theme", "payload": "dark"})");
    callWith(R"({"action": "SAVE", "path": "projects/p1/a", "payload": "A"})");
    LogCapture log;
    // Results are matched to requests by position, so a failed element must leave a null in its
    // place. Here elements 0 and 3 find records and the other four are null.
    const Json reply = *callWith(R"({"action": "BATCH_READ", "reads": [
        {"namespace": "__global", "key": "theme"}, 42, {"namespace": "nope", "key": "x"},
        {"path": "projects/p1/a"}, {"key": 7}, {"namespace": "__global", "key": "missing"}]})");
    ASSERT_TRUE(reply.is_array());
    // Stops the test here on a wrong size, since the lines below index up to 5.
    ASSERT_EQ(reply.size(), 6u);
    EXPECT_EQ(reply[0]["data"], "dark");
    EXPECT_TRUE(reply[1].is_null());
    EXPECT_TRUE(reply[2].is_null());
    EXPECT_EQ(reply[3]["data"], "A");
    EXPECT_TRUE(reply[4].is_null());
    EXPECT_TRUE(reply[5].is_null());
    // The element that is not an object and the one with a key of the wrong type.
    EXPECT_EQ(test::countContaining(log, "Bridge [ERR] BATCH_READ item: "), 2u);

    // A message with no reads is an empty batch, not an error.
    EXPECT_EQ(callWith(R"({"action": "BATCH_READ"})"), Json::array());
}

TEST_F(StorageActionsTest, ListNamesTheRecordsOfADirectory) {
    callWith(R"({"action": "SAVE", "namespace": "projects", "projectId": "p1", "key": "a.b", "payload": 1})");
    callWith(R"({"action": "SAVE", "namespace": "projects", "projectId": "p1", "key": "c", "payload": 2})");
    callWith(R"({"action": "SAVE", "namespace": "projects", "projectId": "p1", "key": "sub/d", "payload": 3})");
    callWith(R"({"action": "SAVE", "namespace": "__global", "key": "g", "payload": 4})");

    Json names = *callWith(R"({"action": "LIST", "namespace": "projects", "projectId": "p1", "key": ""})");
    // Sorted because the order of a listing is not part of what is tested.
    std::vector<std::string> sorted = names.get<std::vector<std::string>>();
    std::sort(sorted.begin(), sorted.end());
    // LIST gives names as stored, so the key "a.b" comes back as "a_b". The key "sub/d" lies in a
    // subdirectory and is left out; listing that directory, as below, finds it.
    EXPECT_EQ(sorted, (std::vector<std::string>{"a_b", "c"}));
    EXPECT_EQ(callWith(R"({"action": "LIST", "path": "projects/p1/sub"})"), Json::parse(R"(["d"])"));
    EXPECT_EQ(callWith(R"({"action": "LIST", "namespace": "__global", "key": ""})"), Json::parse(R"(["g"])"));
}

TEST_F(StorageActionsTest, ClearProjectWipesOnlyThatProject) {
    callWith(R"({"action": "SAVE", "path": "projects/p1/a", "payload": 1})");
    callWith(R"({"action": "SAVE", "path": "projects/p2/a", "payload": 2})");
    LogCapture log;

    struct Case {
        const char* message;
        const char* reply;
    };
    // The id is taken from the payload alone, so one given as a top-level field counts as missing,
    // and so does an empty string. Such refusals are answered but not logged.
    const Case refused[] = {
        {R"({"action": "CLEAR_PROJECT", "projectId": "p1"})", R"({"success": false, "error": "Missing projectId"})"},
        {R"({"action": "CLEAR_PROJECT", "payload": ""})", R"({"success": false, "error": "Missing projectId"})"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(callWith(c.message), Json::parse(c.reply));
    }
    EXPECT_TRUE(log.lines().empty());

    // A payload of the wrong type is handled as an error, with a log line as well as a reply. It
    // therefore has to come after the check that the log is still empty.
    const Json wrongType = *callWith(R"({"action": "CLEAR_PROJECT", "payload": {"projectId": "p1"}})");
    EXPECT_EQ(wrongType["success"], false);
    EXPECT_TRUE(wrongType["error"].is_string());
    EXPECT_EQ(test::countContaining(log, "Bridge [ERR] CLEAR_PROJECT: "), 1u);

    EXPECT_EQ(callWith(R"({"action": "CLEAR_PROJECT", "payload": "p1"})"), Json({{"success", true}}));
    EXPECT_EQ(test::countLines(log, "Bridge", "INF", "CLEAR_PROJECT: wiped all data for project=p1"), 1u);
    EXPECT_EQ(callWith(R"({"action": "READ", "path": "projects/p1/a"})"), Json(nullptr));
    EXPECT_EQ((*callWith(R"({"action": "READ", "path": "projects/p2/a"})"))["data"], 2);
}

// A project id maps to its directory as SAVE maps it: split at "/", each
// segment sanitised. Ids nest like directories, so a project's records include
// those of the ids below it ("a" holds "a/b": READ of project "a", key "b/r"
// already reads project "a/b"'s "r").
TEST_F(StorageActionsTest, ClearProjectRemovesExactlyTheRecordsItsIdNames) {
    // Chosen to collide if ids were mapped carelessly: "a/b" could be flattened into "a_b", and
    // "a/../b" could be resolved to "b". Each must keep a record of its own.
    const std::vector<std::string> projects = {"a", "a/b", "a_b", "a/../b", "b"};
    struct Case {
        const char* id;
        std::vector<std::string> cleared;
    };
    // Clearing "a" takes the two ids nested below it but not "a_b" or "b". In "//a_b/" the empty
    // segments are dropped, which leaves "a_b".
    const Case cases[] = {
        {"a", {"a", "a/b", "a/../b"}},
        {"a/b", {"a/b"}},
        {"a_b", {"a_b"}},
        {"a/../b", {"a/../b"}},
        {"//a_b/", {"a_b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Every case starts from all five records, as the case before has removed some.
        test::clearTestStorage();
        // Each record stores its own project id, so two ids that shared a file would show up as
        // the wrong data and not merely as a record that exists.
        for (const std::string& project : projects)
            callWith(Json({{"action", "SAVE"}, {"namespace", "projects"}, {"projectId", project}, {"key", "r"},
                           {"payload", project}}).dump());

        EXPECT_EQ(callWith(Json({{"action", "CLEAR_PROJECT"}, {"payload", c.id}}).dump()), Json({{"success", true}}));

        for (const std::string& project : projects) {
            SCOPED_TRACE(project);
            const bool cleared = std::find(c.cleared.begin(), c.cleared.end(), project) != c.cleared.end();
            const auto read = callWith(
                Json({{"action", "READ"}, {"namespace", "projects"}, {"projectId", project}, {"key", "r"}}).dump());
            // A removed record reads as null, while one still there comes wrapped with its
            // timestamps, and only its data is compared.
            const Json data = read->is_null() ? Json(nullptr) : (*read)["data"];
            // The message is printed only on a mismatch, so it names what wrongly happened: a
            // record due to be cleared was "kept".
            EXPECT_EQ(data, cleared ? Json(nullptr) : Json(project)) << (cleared ? "kept" : "removed");
        }
    }
}

TEST_F(StorageActionsTest, ClearProjectOfAnIdNamingNoDirectoryFailsAndRemovesNothing) {
    callWith(R"({"action": "SAVE", "path": "projects/p1/a", "payload": 1})");
    LogCapture log;
    // These ids are not empty, so they are not the missing id of the earlier test, yet splitting
    // them leaves no segment. Taken as a path they would mean the directory that holds all
    // projects, and clearing that would wipe every one of them.
    for (const char* id : {"/", "///"}) {
        SCOPED_TRACE(id);
        const Json reply = *callWith(Json({{"action", "CLEAR_PROJECT"}, {"payload", id}}).dump());
        EXPECT_EQ(reply["success"], false);
        EXPECT_TRUE(reply["error"].is_string());
    }
    // The record of an unrelated project shows that nothing was removed.
    EXPECT_EQ((*callWith(R"({"action": "READ", "path": "projects/p1/a"})"))["data"], 1);
}

// A key part becomes a file name with ".enc": up to 251 bytes it is stored
// (its temporary name is cut to fit); longer, the SAVE is logged and nothing is stored.
TEST_F(StorageActionsTest, KeysUpToTheFileNameLimitAreStoredAndLongerOnesFailVisibly) {
    LogCapture log;
    // With the four bytes of ".enc", 251 makes a file name of 255 bytes, the usual limit, and 252
    // makes 256, one too many. At 240 the final name has room to spare, but a temporary name with
    // a longer suffix might not.
    for (std::size_t length : {240u, 251u, 252u}) {
        SCOPED_TRACE(length);
        const std::string key(length, 'k');
        // Shared by both messages, so the READ asks for exactly the key that was saved.
        const Json location = {{"namespace", "__global"}, {"key", key}};
        Json save = location;
        save["action"] = "SAVE";
        // The length doubles as the payload, so the value read back also shows which record it
        // came from.
        save["payload"] = length;
        EXPECT_EQ(callWith(save.dump()), std::nullopt);
        Json read = location;
        read["action"] = "READ";
        const Json record = *callWith(read.dump());
        EXPECT_EQ(record.is_null() ? Json(nullptr) : record["data"], length <= 251 ? Json(length) : Json(nullptr));
    }
    // One line over all three lengths: the two that fit log no failure.
    EXPECT_EQ(test::countContaining(log, "Bridge [ERR] SAVE: "), 1u);
}

TEST_F(StorageActionsTest, SavingTheDownloadRootRunsTheLoaderBeforeTheCallCompletes) {
    int loads = 0;
    const auto somePath = storage.recordPath(StorageNamespace::global, "theme");
    // The inner lambda is the coroutine and takes what it needs as parameters, because those are
    // copied into the coroutine's frame. Captures would stay in the lambda object, a temporary
    // that is gone once this outer function returns, before the task has finished.
    setDownloadRootLoader([&loads, somePath]() -> Task<void> {
        // Finishes after a read on a worker, so the call must really wait for it.
        return [](int* counter, std::filesystem::path path) -> Task<void> {
            co_await readFileIfExists(path);
            ++*counter;
        }(&loads, somePath);
    });
    callWith(R"({"action": "SAVE", "namespace": "__global", "key": "theme", "payload": 1})");
    callWith(R"({"action": "SAVE", "namespace": "projects", "projectId": "p", "key": "download_root", "payload": 1})");
    // Neither another global key nor a key named download_root inside a project runs the loader.
    EXPECT_EQ(loads, 0);
    callWith(R"({"action": "SAVE", "path": "__global/download_root", "payload": {"activePath": "/tmp/x"}})");
    // Checked as soon as the call returns, so a loader merely started and not awaited could still
    // leave the count at 0.
    EXPECT_EQ(loads, 1);

    // A loader that raises is logged as a SAVE failure; the record is still written.
    setDownloadRootLoader([]() -> Task<void> {
        // The co_return after the throw is never reached, but it makes this lambda a coroutine.
        // The exception is then kept in the task and comes out where the task is awaited, not
        // where the loader is called.
        return []() -> Task<void> {
            throw std::runtime_error("loader broke");
            co_return;
        }();
    });
    LogCapture log;
    EXPECT_EQ(callWith(R"({"action": "SAVE", "namespace": "__global", "key": "download_root", "payload": 2})"),
              std::nullopt);
    EXPECT_EQ(test::countLines(log, "Bridge", "ERR", "SAVE: loader broke"), 1u);
    // Reading back 2, not the earlier payload, shows that the new record was stored despite the
    // failing loader.
    EXPECT_EQ((*callWith(R"({"action": "READ", "path": "__global/download_root"})"))["data"], 2);
}

TEST_F(StorageActionsTest, FileSystemFailuresAreLoggedWithTheActionName) {
    // A directory where the record file should be makes the write fail.
    std::filesystem::create_directories(storage.recordPath(StorageNamespace::global, "blocked"));
    // The caller gets no reply that could report the failure, so the log line has to name the
    // action.
    LogCapture log;
    EXPECT_EQ(callWith(R"({"action": "SAVE", "namespace": "__global", "key": "blocked", "payload": 1})"),
              std::nullopt);
    EXPECT_EQ(test::countContaining(log, "Bridge [ERR] SAVE: "), 1u);
}
