// Running programs with an argument vector, and detached processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/platform/subprocess.h"
#include "app/runtime/gio_error.h"
#include "tests/support/run_loop.h"
#include "tests/support/temp_dir.h"

using namespace brevina;
using namespace brevina::platform;

TEST(RunProcess, CollectsExitCodeAndBothStreams) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        int exitCode;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"output and error", {"sh", "-c", "printf out; printf err >&2"}, 0, "out", "err"},
        {"non-zero exit", {"sh", "-c", "exit 3"}, 3, "", ""},
        // Arguments reach the program as they are: no shell expands them.
        {"no shell", {"printf", "%s|", "$HOME", "a b", ";ls"}, 0, "$HOME|a b|;ls|", ""},
        {"killed by a signal", {"sh", "-c", "kill -9 $$"}, -9, "", ""},
        {"bytes as written", {"printf", "a\\377b"}, 0, "a\377b", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = test::runTask(runProcess(c.argv));
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.standardOutput, c.out);
        EXPECT_EQ(r.standardError, c.err);
    }
}

TEST(RunProcess, StandardInputIsEmpty) {
    const ProcessResult r = test::runTask(runProcess({"wc", "-c"}));
    EXPECT_EQ(r.standardOutput.substr(r.standardOutput.find_first_not_of(' ')), "0\n");
}

TEST(RunProcess, AProgramThatCannotStartRaises) {
    EXPECT_THROW(test::runTask(runProcess({"/nonexistent/program"})), GioError);
    EXPECT_THROW(test::runTask(runProcess({})), GioError);
}

// The detached process must outlive the program that started it: a child of
// this test spawns it and exits at once; the spawned process keeps running in
// a session of its own.
TEST(SpawnDetached, TheProcessOutlivesItsStarterInItsOwnSession) {
    test::TempDir dir;
    const auto marker = dir.path() / "done";
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        close(pipeFds[0]);
        pid_t pid = 0;
        try {
            pid = spawnDetached({"sh", "-c", "sleep 0.3; touch \"$0\"", marker.string()});
        } catch (...) {
        }
        (void)!write(pipeFds[1], &pid, sizeof pid);
        _exit(0);
    }
    close(pipeFds[1]);
    pid_t detached = 0;
    ASSERT_EQ(read(pipeFds[0], &detached, sizeof detached), static_cast<ssize_t>(sizeof detached));
    close(pipeFds[0]);
    int status = 0;
    waitpid(starter, &status, 0);
    ASSERT_GT(detached, 0);
    EXPECT_EQ(getsid(detached), detached);
    // The starter is gone; the detached process finishes its work later.
    ASSERT_TRUE(test::runLoopUntil([&] { return std::filesystem::exists(marker); }, std::chrono::seconds(10)));
}

TEST(SpawnDetached, AProgramThatExitsAtOnceStillHasItsIdAndIsReaped) {
    std::vector<pid_t> ids;
    for (int i = 0; i < 50; ++i) ids.push_back(spawnDetached({"true"}));
    for (const pid_t id : ids) EXPECT_GT(id, 0);
    // Reaped by the loop: no zombie stays behind.
    const auto reaped = [&] {
        for (const pid_t id : ids)
            if (std::filesystem::exists("/proc/" + std::to_string(id))) return false;
        return true;
    };
    EXPECT_TRUE(test::runLoopUntil(reaped, std::chrono::seconds(10)));
}

TEST(SpawnDetached, AProgramThatCannotStartRaises) {
    EXPECT_THROW(spawnDetached({"/nonexistent/program"}), GioError);
}
