// LocalStorageService against a real support directory in a temporary home.
#include "app/storage/local_storage_service.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "app/runtime/clock.h"
#include "app/storage/iso_time.h"
#include "tests/storage/log_capture.h"
#include "tests/support/run_loop.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

using namespace brevina;
using test::runTask;
namespace fs = std::filesystem;
using NS = StorageNamespace;

namespace {

// Takes a copy and sorts it, so that a test does not depend on the order in which listKeys returns
// its names.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// 2026-12-15T02:19:45.123456Z
const WallTime saveTime = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours(2) +
                          std::chrono::minutes(19) + std::chrono::microseconds(45123456);

// Members are built in the order they are declared and destroyed in reverse: the temporary home
// exists before anything uses a path in it, and storage goes before the crypto service it was
// given. Keep that order when adding members.
class LocalStorageTest : public ::testing::Test {
protected:
    // The virtual clock goes in first so that timestamps are predictable. Both services must be
    // initialised before a test saves or reads a record, since each raises a state error
    // otherwise.
    void SetUp() override {
        Clock::install(&clock);
        runTask(crypto.init());
        runTask(storage.init());
    }
    // The clock is installed globally but owned by this fixture, so it is taken out before the
    // member is destroyed.
    void TearDown() override { Clock::install(nullptr); }

    // Taken from the temporary home and not from the service, so the paths the service reports are
    // checked against an independent value.
    fs::path root() const { return home.supportDir(); }
    // An empty optional stands for a missing record and for an unreadable one; the two differ only
    // in whether a line is logged.
    std::optional<Json> read(NS ns, const std::string& key) { return runTask(storage.readJson(ns, key)); }
    // Without an etag the stored object has no "etag" member at all, rather than a null one.
    void save(NS ns, const std::string& key, Json data, std::optional<std::string> etag = std::nullopt) {
        runTask(storage.saveRecord(ns, key, std::move(data), std::move(etag)));
    }

    test::ScopedDataHome home;
    // The time stands still until a test advances it, so a first save gets exactly 02:19:45.123456
    // for both of its timestamps.
    VirtualClock clock{saveTime};
    // Built before SetUp runs, so it also holds the lines that the services log during init.
    test::LogCapture log;
    CryptoService crypto{"Brv7Lm5s"};
    LocalStorageService storage{crypto};
};

}  // namespace

TEST_F(LocalStorageTest, InitCreatesPrivateRootAndNamespacesOnce) {
    EXPECT_EQ(storage.rootPath(), root());
    for (const char* name : {"__global", "projects", "static-sdk-assets", "downloaded-files"})
        EXPECT_TRUE(fs::is_directory(root() / name)) << name;
    struct stat info {};
    ASSERT_EQ(stat(root().c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions; 0700 gives access to the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // SetUp has already run init once. The log still holds a single line after this second call,
    // so a repeated init does not set up again.
    runTask(storage.init());
    EXPECT_EQ(log.matching("Storage [OK ] Initialized at " + root().string()).size(), 1u);
}

// A start removes what interrupted writes left in the record namespaces and
// the downloads area; the SDK tree, swapped in whole, is not walked.
TEST_F(LocalStorageTest, InitSweepsInterruptedWritesOfRecordsAndDownloads) {
    // Each path comes with whether the sweep must remove it. Temporary names are the final name
    // with a dot in front and ".tmp-" plus six characters behind; the finished video must stay.
    // The files inside "p1" show that the sweep descends into subdirectories.
    const std::pair<fs::path, bool> files[] = {
        {root() / "__global" / ".theme.enc.tmp-a1B2c3", true},
        {root() / "projects" / "p1" / ".notes.enc.tmp-a1B2c3", true},
        {root() / "downloaded-files" / "p1" / ".video.mp4.tmp-Zz9yX8", true},
        {root() / "downloaded-files" / "p1" / "video.mp4", false},
        {root() / "static-sdk-assets" / "reader" / ".index.html.tmp-a1B2c3", false},
    };
    for (const auto& [path, _] : files) test::writeFile(path, "x");

    // The fixture's storage is already initialised and would not sweep again, so a second pair of
    // services over the same directory plays the part of a restart.
    CryptoService restartedCrypto{"Brv7Lm5s"};
    LocalStorageService restarted{restartedCrypto};
    runTask(restartedCrypto.init());
    runTask(restarted.init());

    for (const auto& [path, removed] : files) EXPECT_EQ(fs::exists(path), !removed) << path;
    // The three removals, from two record namespaces and the downloads area, are reported in one
    // line with their total.
    EXPECT_EQ(log.matching("Removed 3 temporary files of interrupted writes").size(), 1u);
}

TEST(LocalStorageLifecycle, EveryOperationRaisesTheStateErrorBeforeInit) {
    const std::string message = "LocalStorageService not initialized. Call LocalStorageService.instance.init() first.";
    // The crypto service is left uninitialised as well. Its state error has a different text, so
    // the comparison below also shows that storage checks its own state first.
    CryptoService crypto{"Brv7Lm5s"};
    LocalStorageService storage{crypto};
    // Path getters must raise just as the tasks do, because there is no root to build a path from
    // before init. The casts to void mark their results as unused on purpose.
    const std::function<void()> operations[] = {
        [&] { (void)storage.rootPath(); },
        [&] { (void)storage.recordPath(NS::global, "k"); },
        [&] { (void)storage.filePath(NS::projects, "p/f"); },
        [&] { (void)storage.downloadsDir(); },
        [&] { runTask(storage.writeJson(NS::global, "k", 1)); },
        [&] { runTask(storage.readJson(NS::global, "k")); },
        [&] { runTask(storage.saveRecord(NS::global, "k", 1)); },
        [&] { runTask(storage.readRecordData("k")); },
        [&] { runTask(storage.deleteRecord(NS::global, "k")); },
        [&] { runTask(storage.listKeys(NS::global)); },
        [&] { runTask(storage.clearProjectData("p")); },
        [&] { runTask(storage.writeDownloadedFile("f", "x")); },
        [&] { runTask(storage.deleteDownloadedFile("f")); },
    };
    for (const auto& operation : operations) {
        try {
            operation();
            ADD_FAILURE() << "no error";
        } catch (const std::logic_error& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
}

TEST(LocalStorageLifecycle, InitRaisesWithoutASupportDirectory) {
    test::ScopedDataHome home;
    // Copied into a string, because the pointer from getenv may no longer be valid once the
    // variable is removed.
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    // Both variables have to go: with XDG_DATA_HOME alone unset, the data directory would by
    // convention be found below HOME.
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    CryptoService crypto{"Brv7Lm5s"};
    LocalStorageService storage{crypto};
    EXPECT_THROW(runTask(storage.init()), std::runtime_error);
    // A failed init must not leave the service marked as ready, or later calls would work with no
    // root.
    EXPECT_FALSE(storage.isInitialized());
    // The environment belongs to the whole process, so HOME is put back for the tests that follow.
    if (!savedHome.empty()) setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(LocalStorageTest, SaveRecordWritesOneEncryptedObjectAtTheSanitisedPath) {
    // The slash separates directories, while the dot and the space each become an underscore:
    // "a.b/c d" is stored as "a_b/c_d.enc".
    save(NS::projects, "a.b/c d", "x", "etag-1");
    const fs::path file = root() / "projects" / "a_b" / "c_d.enc";
    ASSERT_TRUE(fs::is_regular_file(file));

    // Member order is part of the check, since the comparison is made on text: the two times, then
    // the etag, then the data. On a first save both times are equal.
    const std::string expected = R"({"createdAt":"2026-12-15T02:19:45.123456Z","updatedAt":"2026-12-15T02:19:45.123456Z",)"
                                 R"("etag":"etag-1","data":"x"})";
    // The whole file is the base64 ciphertext: no header, no line feed.
    EXPECT_EQ(test::readFile(file), crypto.encryptTextNow(expected));
    EXPECT_EQ(read(NS::projects, "a.b/c d")->dump(), expected);
    EXPECT_EQ(read(NS::projects, "a_b/c_d")->dump(), expected);  // same sanitised key, same record
}

TEST_F(LocalStorageTest, LaterSavesKeepCreatedAtAndChangeUpdatedAt) {
    save(NS::global, "k", 1);
    EXPECT_EQ(read(NS::global, "k")->dump(),
              R"({"createdAt":"2026-12-15T02:19:45.123456Z","updatedAt":"2026-12-15T02:19:45.123456Z","data":1})");
    // 45.123456 s plus 1.5 s gives the 46.623456 expected below for updatedAt.
    clock.advance(Millis(1500));
    // The second save replaces the data and brings in an etag; createdAt is the one value taken
    // over from the stored record.
    save(NS::global, "k", Json::array({2}), "e");
    EXPECT_EQ(read(NS::global, "k")->dump(),
              R"({"createdAt":"2026-12-15T02:19:45.123456Z","updatedAt":"2026-12-15T02:19:46.623456Z",)"
              R"("etag":"e","data":[2]})");
}

TEST_F(LocalStorageTest, CreatedAtOfTheStoredRecord) {
    // The clock is not advanced in this test, so a createdAt that is set anew equals this text in
    // every row.
    const std::string now = formatIsoUtc(saveTime);
    struct Case {
        const char* name;
        // Puts the old record in place. Most rows use writeJson, which stores the object as given
        // and adds no timestamps; one writes raw text to the path instead.
        std::function<void(const fs::path&)> store;
        std::optional<std::string> createdAt;  // absent: the save fails
    };
    // Any string is kept, even "then", so the stored value is not parsed as a date. Null, a
    // missing member and a record that cannot be decrypted count as no createdAt, and the save
    // uses the current time. A number makes the save fail.
    const Case cases[] = {
        {"string kept", [&](auto&) { runTask(storage.writeJson(NS::global, "k", {{"createdAt", "then"}})); }, "then"},
        {"null", [&](auto&) { runTask(storage.writeJson(NS::global, "k", {{"createdAt", nullptr}})); }, now},
        {"missing", [&](auto&) { runTask(storage.writeJson(NS::global, "k", {{"data", 1}})); }, now},
        {"unreadable record", [&](auto& path) { test::writeFile(path, "{\"createdAt\":\"then\"}"); }, now},
        {"number", [&](auto&) { runTask(storage.writeJson(NS::global, "k", {{"createdAt", 5}})); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = storage.recordPath(NS::global, "k");
        c.store(path);
        // The raw file content is kept, so that the failing row can show its file unchanged byte
        // for byte.
        const std::string before = test::readFile(path);
        if (!c.createdAt) {
            // The save raises before it writes; otherwise the odd record would be lost.
            EXPECT_THROW(save(NS::global, "k", "new"), std::runtime_error);
            EXPECT_EQ(test::readFile(path), before);
            continue;
        }
        save(NS::global, "k", "new");
        const auto record = read(NS::global, "k");
        ASSERT_TRUE(record);
        EXPECT_EQ((*record)["createdAt"], *c.createdAt);
        EXPECT_EQ((*record)["data"], "new");
    }
}

TEST_F(LocalStorageTest, UnreadableRecordsAreLoggedAndAbsent) {
    struct Case {
        const char* name;
        std::string content;
    };
    // Each row fails at a different point, from base64 decoding to the check that the JSON is an
    // object. Three of them contain the word "secret", which the log check below looks for.
    const Case cases[] = {
        {"plain JSON", R"({"secret":1})"},
        {"empty file", ""},
        {"not base64", "%%%%"},
        {"wrong key", "4a1qmUwIrVxJ1ZzRJHc4Hg=="},
        {"not JSON", crypto.encryptTextNow("secret")},
        {"JSON that is not an object", crypto.encryptTextNow(R"(["secret"])")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(storage.recordPath(NS::projects, "p1/k"), c.content);
        const std::size_t linesBefore = log.lines().size();
        // The read gives an empty optional and does not raise, so callers can treat a damaged
        // record like a missing one.
        EXPECT_EQ(read(NS::projects, "p1/k"), std::nullopt);
        // Exactly one new line for each failed read. ASSERT, because the next line takes the last
        // one.
        ASSERT_EQ(log.lines().size(), linesBefore + 1);
        // Cuts off the timestamp, which fills the first 13 characters.
        const std::string line = log.lines().back().substr(13);
        // rfind with position 0 can match only at the start, so this is a prefix check.
        EXPECT_EQ(line.rfind("Storage [ERR] readJson error for p1/k: ", 0), 0u) << line;
        EXPECT_EQ(line.find("secret"), std::string::npos) << "record content in the log: " << line;
    }

    const std::size_t linesBefore = log.lines().size();
    EXPECT_EQ(read(NS::projects, "p1/missing"), std::nullopt);
    EXPECT_FALSE(runTask(storage.deleteRecord(NS::projects, "p1/missing")));
    EXPECT_EQ(log.lines().size(), linesBefore);  // a missing record is not an error
}

TEST_F(LocalStorageTest, ReadRecordDataTakesTheDataMemberWhenThere) {
    struct Case {
        Json stored;
        Json expected;
    };
    // The first row returns the inner object without its envelope. In the second, "data" is there
    // but null, and that null is the answer. The third has no "data", so the whole object is
    // returned.
    const Case cases[] = {
        {{{"createdAt", "t"}, {"data", {{"activePath", "/x"}}}}, {{"activePath", "/x"}}},
        {{{"data", nullptr}}, nullptr},
        {{{"activePath", "/y"}}, {{"activePath", "/y"}}},
    };
    for (const Case& c : cases) {
        // readRecordData takes only a key and no namespace; the record is found because it is
        // stored in the global one.
        runTask(storage.writeJson(NS::global, "download_root", c.stored));
        EXPECT_EQ(runTask(storage.readRecordData("download_root")), c.expected);
    }
    // A missing record gives an empty optional, which differs from the JSON null of the second
    // row.
    EXPECT_EQ(runTask(storage.readRecordData("missing")), std::nullopt);
}

TEST_F(LocalStorageTest, DeleteRecordReportsWhetherAFileWent) {
    save(NS::projects, "p1/k", 1);
    EXPECT_TRUE(runTask(storage.deleteRecord(NS::projects, "p1/k")));
    EXPECT_FALSE(fs::exists(root() / "projects" / "p1" / "k.enc"));
    EXPECT_FALSE(runTask(storage.deleteRecord(NS::projects, "p1/k")));
}

TEST_F(LocalStorageTest, AFailingWriteReachesTheCaller) {
    // A regular file at this path keeps the directory for "blocked/k" from being created. Unlike a
    // failed read, a failed write is raised to the caller, who would otherwise believe the data
    // was stored.
    test::writeFile(root() / "projects" / "blocked", "a file where a directory should be");
    EXPECT_THROW(save(NS::projects, "blocked/k", 1), std::system_error);
}

TEST_F(LocalStorageTest, ListKeysNamesTheRecordsDirectlyInOneDirectory) {
    save(NS::projects, "p1/a", 1);
    save(NS::projects, "p1/b/c", 1);
    save(NS::projects, "p1/My key", 1);
    test::writeFile(root() / "projects" / "p1" / "notes.txt", "not a record");
    fs::create_directories(root() / "projects" / "p1" / "dir.enc");
    save(NS::global, "g", 1);

    // "b" is left out because it is a directory, "notes.txt" because of its extension, and
    // "dir.enc" because it is not a file. "My key" comes back in its sanitised form, as the file
    // name is all that is left of the key. Capitals sort before small letters.
    EXPECT_EQ(sorted(runTask(storage.listKeys(NS::projects, "p1"))), (std::vector<std::string>{"My_key", "a"}));
    EXPECT_EQ(runTask(storage.listKeys(NS::projects, "p1/b")), std::vector<std::string>{"c"});
    // Empty parts of the path are skipped, so leading, doubled and trailing slashes make no
    // difference.
    EXPECT_EQ(runTask(storage.listKeys(NS::projects, "/p1//b/")), std::vector<std::string>{"c"});
    // With no directory, or an empty one, the records directly in the namespace are listed.
    EXPECT_EQ(runTask(storage.listKeys(NS::global)), std::vector<std::string>{"g"});
    EXPECT_EQ(runTask(storage.listKeys(NS::global, "")), std::vector<std::string>{"g"});
    EXPECT_TRUE(runTask(storage.listKeys(NS::projects, "nobody")).empty());
    EXPECT_TRUE(runTask(storage.listKeys(NS::projects, "p1/notes.txt")).empty());  // names a file, not a directory
}

TEST_F(LocalStorageTest, ClearProjectDataRemovesTheProjectsThreeDirectoriesOnly) {
    const fs::path downloadRoot = home.dataHome() / "Downloads";
    storage.setDownloadRoot(downloadRoot);
    // The first three are the places where data of "p1" can lie; the fourth belongs to the "../x"
    // call below.
    const fs::path removed[] = {root() / "projects" / "p1", root() / "downloaded-files" / "p1", downloadRoot / "p1",
                                root() / "projects" / "__" / "x"};
    // root()/x is where "../x" would lead from "projects" if it were not sanitised. "p1.enc"
    // checks that only the exact name is removed and not others that begin with it.
    const fs::path kept[] = {root() / "projects" / "p2", root() / "downloaded-files" / "p2", downloadRoot / "p2",
                             root() / "x", root() / "projects" / "p1.enc"};
    // The file sits one level deeper, so the removal has to be recursive.
    for (const auto& dir : removed) test::writeFile(dir / "sub" / "f", "data");
    for (const auto& dir : kept) test::writeFile(dir / "f", "data");

    runTask(storage.clearProjectData("p1"));
    runTask(storage.clearProjectData("../x"));  // split and sanitised as its records' keys are: "__/x", inside "projects"
    // A project without any directories is not an error.
    runTask(storage.clearProjectData("never-stored"));

    for (const auto& dir : removed) EXPECT_FALSE(fs::exists(dir)) << dir;
    for (const auto& dir : kept) EXPECT_TRUE(fs::exists(dir / "f")) << dir;
    // An empty id would name the namespace directory itself and with it every project, so it is
    // refused with an exception.
    EXPECT_THROW(runTask(storage.clearProjectData("")), std::invalid_argument);
    EXPECT_TRUE(fs::is_directory(root() / "projects"));
}

TEST_F(LocalStorageTest, PlainFilePathsPerNamespaceAndDownloadRoot) {
    const fs::path downloadRoot = "/media/user/Downloads";
    struct Case {
        NS ns;
        const char* relPath;
        bool withDownloadRoot;
        // Empty when the path is refused.
        std::optional<fs::path> expected;
    };
    // In projects and downloads the folder is sanitised ("p.1" becomes "p_1") but the file name
    // keeps its space. SDK paths are used as they are. Each path with a ".." part gives no result,
    // wherever that part stands.
    const Case cases[] = {
        {NS::staticSdkAssets, "sdk.v1/dir name/index.html", false,
         root() / "static-sdk-assets" / "sdk.v1" / "dir name" / "index.html"},
        {NS::projects, "p.1/a b.png", false, root() / "projects" / "p_1" / "a b.png"},
        {NS::global, "x", false, root() / "__global" / "x"},
        {NS::downloadedFiles, "f/a b.pdf", false, root() / "downloaded-files" / "f" / "a b.pdf"},
        {NS::downloadedFiles, "f.d/a b.pdf", true, downloadRoot / "f_d" / "a b.pdf"},
        {NS::projects, "p1/../../secret", false, std::nullopt},
        {NS::staticSdkAssets, "sdk/../../x", false, std::nullopt},
        {NS::downloadedFiles, "../x.pdf", true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relPath);
        // Set in each row, also to nothing, because the root chosen by the row before would
        // otherwise stay in force.
        storage.setDownloadRoot(c.withDownloadRoot ? std::optional(downloadRoot) : std::nullopt);
        EXPECT_EQ(storage.filePath(c.ns, c.relPath), c.expected);
        EXPECT_EQ(storage.downloadsDir(), c.withDownloadRoot ? downloadRoot : root() / "downloaded-files");
    }
}

TEST_F(LocalStorageTest, WriteDownloadedFileCreatesDirectoriesAndRefusesDotDot) {
    const fs::path path = runTask(storage.writeDownloadedFile("p1/report.pdf", "%PDF"));
    EXPECT_EQ(path, root() / "downloaded-files" / "p1" / "report.pdf");
    // Downloads are stored as plain bytes, not encrypted like records.
    EXPECT_EQ(test::readFile(path), "%PDF");

    storage.setDownloadRoot(home.dataHome() / "Downloads");
    EXPECT_EQ(runTask(storage.writeDownloadedFile("p.1/a b.pdf", "x")), home.dataHome() / "Downloads" / "p_1" / "a b.pdf");

    // Joined as it stands, this path would lead out of "downloaded-files" to root()/escape.pdf.
    // filePath answers such a path with an empty optional, but here the caller gets an exception.
    EXPECT_THROW(runTask(storage.writeDownloadedFile("p1/../../escape.pdf", "x")), std::invalid_argument);
    EXPECT_FALSE(fs::exists(root() / "escape.pdf"));
}

TEST_F(LocalStorageTest, DeleteDownloadedFileTriesItsCandidatesInOrder) {
    const fs::path defaultDir = root() / "downloaded-files";
    const fs::path downloadRoot = home.dataHome() / "Downloads";
    struct Case {
        const char* name;
        bool withDownloadRoot;
        fs::path stored;  // the file that exists before the call
        const char* relPath;
        bool deleted;
    };
    // Without a download root only the sanitised path is tried, so "a.b/f.pdf" is not found in a
    // folder "a.b". With one, the sanitised and the literal path below the root are tried, and
    // also the default directory for files stored earlier. The ".." rows would resolve to the
    // existing file, yet they delete nothing and do not raise.
    const Case cases[] = {
        {"stored path, no root", false, defaultDir / "p1" / "a.pdf", "p1/a.pdf", true},
        {"missing", false, defaultDir / "p1" / "other.pdf", "p1/a.pdf", false},
        {"unsanitised folder, no root", false, defaultDir / "a.b" / "f.pdf", "a.b/f.pdf", false},
        {"stored path below the root", true, downloadRoot / "p1" / "a.pdf", "p1/a.pdf", true},
        {"unsanitised folder below the root", true, downloadRoot / "a.b" / "f.pdf", "a.b/f.pdf", true},
        {"stored before the root was set", true, defaultDir / "p1" / "a.pdf", "p1/a.pdf", true},
        {"dot-dot names nothing", false, defaultDir / "p1" / "a.pdf", "p1/../p1/a.pdf", false},
        {"dot-dot names nothing, with root", true, defaultDir / "p1" / "a.pdf", "x/../p1/a.pdf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both trees are emptied so that the row's own file is the only one a candidate can hit.
        fs::remove_all(defaultDir);
        fs::remove_all(downloadRoot);
        storage.setDownloadRoot(c.withDownloadRoot ? std::optional(downloadRoot) : std::nullopt);
        test::writeFile(c.stored, "data");
        EXPECT_EQ(runTask(storage.deleteDownloadedFile(c.relPath)), c.deleted);
        // When nothing is deleted, the stored file must still be there; in the "missing" row this
        // is the neighbour "other.pdf".
        EXPECT_EQ(fs::exists(c.stored), !c.deleted);
    }
}
