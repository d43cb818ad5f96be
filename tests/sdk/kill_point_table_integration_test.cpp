// Every named step of an install and of a rollback, killed there with SIGKILL
// in a process of its own: the next start finishes the change from its
// journal, and then
//   - the live bundle is whole, and it is the one the journal and the
//     "sdk-etag-" record name;
//   - the kept bundle is whole or absent, never a mix;
//   - the bundle whose launch failed is not live;
//   - while the live bundle is unconfirmed, the bundle that sent READY last
//     is kept, whole;
//   - no download, staging or deleted directory is left.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/sdk/kill_points.h"
#include "tests/sdk/sdk_manager_fixture.h"

using namespace brevina;
using namespace brevina::test;

namespace {

constexpr const char* killAtVariable = "BREVINA_TEST_KILL_AT";
constexpr const char* childMirrorVariable = "BREVINA_TEST_KILL_MIRROR";
constexpr const char* childActionVariable = "BREVINA_TEST_KILL_ACTION";

// Every file says which version it belongs to; enough files that the deletion
// of a bundle has a middle. Files of `bytes` each, in directories of 100.
ZipBuilder versionedBundle(const std::string& version, int files, std::size_t bytes) {
    ZipBuilder builder;
    builder.file("index.html", version);
    for (int i = 0; i < files; ++i)
        builder.file("assets/" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".js",
                     version + std::string(bytes + i % 100, 'x'));
    return builder;
}

void killWhenNamed(std::string_view name) {
    const char* target = std::getenv(killAtVariable);
    if (target && name == target) ::kill(::getpid(), SIGKILL);
}

int runChild(const std::string& action, std::string_view point, const std::string& mirrorUrl) {
    const pid_t child = fork();
    if (child == 0) {
        setenv(killAtVariable, std::string(point).c_str(), 1);
        setenv(childMirrorVariable, mirrorUrl.c_str(), 1);
        setenv(childActionVariable, action.c_str(), 1);
        execl("/proc/self/exe", "kill-point-child", "--gtest_filter=KillPointChild.*", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
}

struct Row {
    std::string_view point;
    const char* action;      // what the killed process was doing
    const char* liveAfter;   // the live bundle once the next start finished the change
};

class KillPointTableTest : public SdkManagerTest {
protected:
    // The bundles of a table, each with its number of files (besides index.html).
    void useBundles(const std::map<std::string, int>& files, std::size_t bytesPerFile) {
        bundles.clear();
        for (const auto& [version, count] : files)
            bundles.emplace(version, versionedBundle(version, count, bytesPerFile));
        fileCounts = files;
    }
    // v0 sent READY, then v1 sent READY: v1 live, v0 kept, nothing on probation;
    // the mirror serves v2.
    void confirmedV1KeepingV0() {
        mirror->setEtags(true);
        forgetReader();
        for (const char* version : {"v0", "v1"}) {
            publish("reader.zip", bundles.at(version));
            ASSERT_TRUE(ensure(reader()));
            runTask(manager.beginLaunch(reader()));
            runTask(manager.confirmLaunch("reader"));
            etags[version] = mirrorEtag("reader.zip");
        }
        publish("reader.zip", bundles.at("v2"));
        etags["v2"] = mirrorEtag("reader.zip");
    }
    std::string versionOfEtag(const Json& etag) const {
        for (const auto& [version, tag] : etags)
            if (etag == tag) return version;
        return "unknown";
    }
    // The one version every file of `directory` carries, "mixed" (also when
    // files are missing), or "absent".
    std::string bundleVersion(const fs::path& directory) const {
        if (!fs::exists(directory)) return "absent";
        const std::string version = readFile(directory / "index.html");
        int files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(directory)) {
            if (!entry.is_regular_file()) continue;
            ++files;
            if (!readFile(entry.path()).starts_with(version)) return "mixed";
        }
        const auto expected = fileCounts.find(version);
        return expected != fileCounts.end() && files == expected->second + 1 ? version : "mixed";
    }
    // Kills a change at `row.point` in a process of its own, starts again and
    // checks what the next start made of it.
    void killAndRestart(const Row& row);

    std::map<std::string, ZipBuilder> bundles;
    std::map<std::string, int> fileCounts;
    std::map<std::string, std::string> etags;
};

void KillPointTableTest::killAndRestart(const Row& row) {
    confirmedV1KeepingV0();
    if (std::string_view(row.action) == "rollback") {
        ASSERT_TRUE(ensure(reader()));
        runTask(manager.beginLaunch(reader()));  // v2's first launch began
    }
    ASSERT_EQ(runChild(row.action, row.point, mirror->url("/")), SIGKILL) << "the process reached the point";

    // The next start.
    SdkManager restarted{storage, createHttpClient(2s, 5s), SignaturePolicy{}};
    runTask(restarted.removeInterruptedInstalls());
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    const std::optional<SdkJournal> journal = readJournalNow(readerJournal());
    ASSERT_TRUE(journal);
    EXPECT_FALSE(journal->operation) << "the change is finished";

    const std::string live = bundleVersion(readerDir());
    const std::string kept = bundleVersion(keptDir());
    EXPECT_EQ(live, row.liveAfter);
    ASSERT_TRUE(journal->live);
    EXPECT_EQ(versionOfEtag(*journal->live->etag), live) << "the journal names the live bundle";
    EXPECT_EQ(versionOfEtag((*etagRecord("reader"))["etag"]), live) << "so does the record pages read";
    EXPECT_NE(kept, "mixed");
    if (kept != "absent") {
        ASSERT_TRUE(journal->kept);
        EXPECT_EQ(versionOfEtag(*journal->kept->etag), kept);
    } else {
        EXPECT_FALSE(journal->kept);
    }
    if (std::string_view(row.action) == "rollback") {
        EXPECT_TRUE(journal->isBlocked(etags["v2"])) << "the failed bundle is blocked";
        EXPECT_FALSE(journal->probation);
    }
    if (journal->probation) EXPECT_EQ(kept, "v1") << "the bundle that sent READY last is kept";

    // And the program goes on from there: the mirror's v2 is installed
    // unless it was rolled back.
    EXPECT_TRUE(runTask(restarted.ensureSdk(reader())));
    EXPECT_EQ(bundleVersion(readerDir()), std::string_view(row.action) == "rollback" ? "v1" : "v2");
}

}  // namespace

TEST_F(KillPointTableTest, AChangeKilledAtAnyStepIsFinishedAtTheNextStart) {
    const std::vector<Row> table = {
        {"install.staged", "install", "v1"},
        {"install.recorded", "install", "v2"},
        {"install.kept-dropped", "install", "v2"},
        {"install.deleting-kept", "install", "v2"},
        {"install.swapped", "install", "v2"},
        {"install.old-kept", "install", "v2"},
        {"install.done", "install", "v2"},
        {"rollback.recorded", "rollback", "v1"},
        {"rollback.swapped", "rollback", "v1"},
        {"rollback.failed-dropped", "rollback", "v1"},
        {"rollback.deleting-failed", "rollback", "v1"},
        {"rollback.done", "rollback", "v1"},
    };
    ASSERT_EQ(table.size(), killPointNames.size()) << "every kill point has a row";
    useBundles({{"v0", 300}, {"v1", 300}, {"v2", 300}}, 4000);
    for (const Row& row : table) {
        SCOPED_TRACE(std::string(row.point));
        killAndRestart(row);
    }
}

// The deletions that take long with a real course: the install deletes the
// old kept bundle (v0) and the rollback the failed one (v2), each of 20,000
// small files, killed half-way through, and the rollback also once the
// failed bundle was moved out of the way.
TEST_F(KillPointTableTest, AKillWhileALargeBundleIsDeletedLeavesNoMix) {
    const std::vector<Row> table = {
        {"install.deleting-kept", "install", "v2"},
        {"rollback.failed-dropped", "rollback", "v1"},
        {"rollback.deleting-failed", "rollback", "v1"},
    };
    useBundles({{"v0", 20'000}, {"v1", 300}, {"v2", 20'000}}, 20);
    for (const Row& row : table) {
        SCOPED_TRACE(std::string(row.point));
        killAndRestart(row);
    }
}

// The killed process: an install of the mirror's bundle, or the rollback of a
// launched bundle, with the kill point hook installed.
TEST(KillPointChild, RunsTheChange) {
    const char* mirrorUrl = std::getenv(childMirrorVariable);
    if (!mirrorUrl) GTEST_SKIP() << "run by the kill-point table in a process of its own";
    setKillPointHook(&killWhenNamed);
    ManagerInChild child(mirrorUrl);
    if (std::string_view(std::getenv(childActionVariable)) == "install")
        EXPECT_TRUE(runTask(child.manager.ensureSdk(child.reader)));
    else
        EXPECT_TRUE(runTask(child.manager.rollBack(child.reader, "it sent no READY within 15 s")));
}
