// The page's web content process ending under the learner (the engine
// crashing, the kernel's out-of-memory killer): the real program reloads the
// page once and the course goes on; a second end within a minute shows the
// error view.
#include <csignal>

#include <algorithm>

#include "tests/e2e/e2e_harness.h"
#include "tests/support/process_files.h"

using namespace brevina;
using namespace brevina::e2e;

namespace {

// Kills every web content process of the program; how many there were.
int killWebProcesses(pid_t program) {
    int killed = 0;
    for (pid_t pid : test::processTree(program))
        if (test::processName(pid).find("WebProces") != std::string::npos && ::kill(pid, SIGKILL) == 0) ++killed;
    return killed;
}

long readyCount(const Process& app) {
    return std::ranges::count_if(app.lines(), [](const std::string& l) { return l.find("Bridge ← READY") != std::string::npos; });
}

}  // namespace

TEST(AppContentProcessE2E, AKilledWebProcessReloadsThePageOnceThenTheErrorViewShows) {
    test::TempDir dir;
    SessionBus bus;
    CourseMirror mirror(dir.path() / "mirror", "e2e-course", "index.html");
    App app(bus, dir.path() / "home", mirror.url());
    auto states = watchShellState(bus, [](const std::string& s) { return s == "running+ready"; }, 60s);
    ASSERT_FALSE(states.empty()) << app.process().transcript();
    ASSERT_EQ(states.back(), "running+ready") << app.process().transcript();
    ASSERT_EQ(readyCount(app.process()), 1);

    ASSERT_GE(killWebProcesses(app.process().pid()), 1);
    ASSERT_TRUE(app.process().waitForLine("Loading the page again after its web content process ended", 30s))
        << app.process().transcript();
    EXPECT_TRUE(app.process().hasLine("AppShell [ERR] WebView error [main]: The page's web content process ended"));
    ASSERT_TRUE(test::runLoopUntil([&] { return readyCount(app.process()) == 2; }, 60s))
        << "the reloaded page sends READY again\n" << app.process().transcript();
    states = watchShellState(bus, [](const std::string& s) { return s == "running+ready"; }, 30s);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), "running+ready") << app.process().transcript();

    // Within the minute a second end is not reloaded: the error view says what happened.
    ASSERT_GE(killWebProcesses(app.process().pid()), 1);
    const auto isError = [](const std::string& s) { return s.starts_with("error"); };
    states = watchShellState(bus, isError, 30s);
    ASSERT_FALSE(states.empty());
    EXPECT_TRUE(isError(states.back())) << states.back() << "\n" << app.process().transcript();
    EXPECT_EQ(readyCount(app.process()), 2);
    EXPECT_FALSE(app.process().exited()) << "the program outlives its web processes";
}
