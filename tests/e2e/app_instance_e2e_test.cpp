// One instance: a second start of the program hands over to the running one
// and exits; the first keeps running.
#include "tests/e2e/e2e_harness.h"

using namespace brevina;
using namespace brevina::e2e;

TEST(AppInstanceE2E, ASecondStartExitsAndLeavesTheFirstRunning) {
    test::TempDir dir;
    const auto root = dir.path() / "mirror";
    SessionBus bus;
    CourseMirror mirror(root, "e2e-course", "index.html");
    App first(bus, dir.path() / "home", mirror.url());
    auto states = watchShellState(bus, [](const std::string& s) { return s == "running+ready"; }, 60s);
    ASSERT_FALSE(states.empty()) << first.process().transcript();
    ASSERT_EQ(states.back(), "running+ready") << first.process().transcript();

    App second(bus, dir.path() / "home", mirror.url());
    ASSERT_TRUE(second.process().waitForExit(20s));
    EXPECT_EQ(second.process().exitStatus(), 0);
    EXPECT_FALSE(second.process().hasLine("_boot()"));

    EXPECT_FALSE(first.process().exited());
    EXPECT_EQ(bus.shellState(), "running+ready");
}
