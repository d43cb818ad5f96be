// An SDK update killed at any moment (during the download, the unpack or the
// swap) leaves a bundle that serves at the next start: the previous one or the
// new one, whole, never a mix; and the next start removes what the killed
// update left beside the SDK directories.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/sdk/sdk_manager_fixture.h"

using namespace brevina;
using namespace brevina::test;

namespace {

// A bundle large enough that a kill lands inside each step: many files, each
// saying which version it belongs to.
ZipBuilder largeBundle(const std::string& version) {
    ZipBuilder builder;
    builder.file("index.html", "<html>" + version + "</html>");
    for (int i = 0; i < 400; ++i)
        builder.file("assets/file" + std::to_string(i) + ".js", version + std::string(20000 + i, 'x'));
    return builder;
}

// The update runs in a new process: this test program again, running only the
// UpdateInChild test below, which does the update when told to.
constexpr const char* childMarker = "BREVINA_TEST_UPDATE_FROM";

pid_t startUpdate(const std::string& mirrorUrl) {
    const pid_t child = fork();
    if (child == 0) {
        setenv(childMarker, mirrorUrl.c_str(), 1);
        execl("/proc/self/exe", "update", "--gtest_filter=UpdateInChild.*", static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

int exitStatusOf(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST_F(SdkManagerTest, AnUpdateKilledAtAnyMomentLeavesAWholeBundleAndNoLeftovers) {
    const std::vector<int> killAfterMs = {0, 20, 60, 120, 200, 300, 420, 560, 720, 900, 1100, 1400, 1800, 2400};
    int sawOld = 0, sawNew = 0;
    for (std::size_t round = 0; round < killAfterMs.size(); ++round) {
        SCOPED_TRACE("kill after " + std::to_string(killAfterMs[round]) + " ms");
        publish("reader.zip", largeBundle("v1"));
        fs::remove_all(readerDir());
        runTask(storage.deleteRecord(StorageNamespace::global, "sdk-etag-reader"));
        ASSERT_TRUE(ensure(reader()));
        publish("reader.zip", largeBundle("v2"));

        const pid_t updater = startUpdate(mirror->url("/"));
        usleep(static_cast<useconds_t>(killAfterMs[round] * 1000));
        kill(updater, SIGKILL);
        exitStatusOf(updater);

        // The next start.
        runTask(manager.removeInterruptedInstalls());
        EXPECT_TRUE(leftovers().empty()) << leftovers().front();
        const std::string version = installedVersion();
        ASSERT_TRUE(version == "<html>v1</html>" || version == "<html>v2</html>") << version;
        const std::string expected = version == "<html>v1</html>" ? "v1" : "v2";
        (expected == "v1" ? sawOld : sawNew)++;
        for (int i = 0; i < 400; i += 57)
            EXPECT_TRUE(readFile(readerDir() / ("assets/file" + std::to_string(i) + ".js")).starts_with(expected))
                << "file " << i << " is from the other version";
        EXPECT_TRUE(runTask(manager.ensureSdk(reader())));
        EXPECT_EQ(installedVersion(), "<html>v2</html>") << "the update completes at the next start";
    }
    std::printf("after the kill: previous bundle %d times, new bundle %d times\n", sawOld, sawNew);
}

TEST(UpdateInChild, UpdatesTheReaderSdk) {
    const char* mirrorUrl = std::getenv(childMarker);
    if (!mirrorUrl) GTEST_SKIP() << "run by AnUpdateKilledAtAnyMoment... in a process of its own";
    ManagerInChild child(mirrorUrl);
    EXPECT_TRUE(runTask(child.manager.ensureSdk(child.reader)));
}
