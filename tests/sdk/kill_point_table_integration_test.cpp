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

constexpr int filesPerBundle = 300;

// Every file says which version it belongs to; enough files that the deletion
// of a bundle has a middle.
ZipBuilder versionedBundle(const std::string& version) {
    ZipBuilder builder;
    builder.file("index.html", version);
    for (int i = 0; i < filesPerBundle; ++i)
        builder.file("assets/file" + std::to_string(i) + ".js", version + std::string(4000 + i, 'x'));
    return builder;
}

// The one version every file of `directory` carries, "mixed", or "absent".
std::string bundleVersion(const fs::path& directory) {
    if (!fs::exists(directory)) return "absent";
    const std::string version = readFile(directory / "index.html");
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        if (!readFile(entry.path()).starts_with(version)) return "mixed";
    }
    return files == filesPerBundle + 1 ? version : "mixed";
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

class KillPointTableTest : public SdkManagerTest {
protected:
    // v0 sent READY, then v1 sent READY: v1 live, v0 kept, nothing on probation.
    void confirmedV1KeepingV0() {
        mirror->setEtags(true);
        forgetReader();
        for (const char* version : {"v0", "v1"}) {
            publish("reader.zip", versionedBundle(version));
            ASSERT_TRUE(ensure(reader()));
            runTask(manager.beginLaunch(reader()));
            runTask(manager.confirmLaunch("reader"));
            etags[version] = mirrorEtag("reader.zip");
        }
        publish("reader.zip", versionedBundle("v2"));
        etags["v2"] = mirrorEtag("reader.zip");
    }
    std::string versionOfEtag(const Json& etag) const {
        for (const auto& [version, tag] : etags)
            if (etag == tag) return version;
        return "unknown";
    }
    std::map<std::string, std::string> etags;
};

}  // namespace

TEST_F(KillPointTableTest, AChangeKilledAtAnyStepIsFinishedAtTheNextStart) {
    struct Row {
        std::string_view point;
        const char* action;      // what the killed process was doing
        const char* liveAfter;   // the live bundle once the next start finished the change
    };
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
    for (const Row& row : table) {
        SCOPED_TRACE(std::string(row.point));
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
        EXPECT_EQ(bundleVersion(readerDir()), row.liveAfter == std::string("v1") &&
                                                      std::string_view(row.action) == "rollback"
                                                  ? "v1"
                                                  : "v2");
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
