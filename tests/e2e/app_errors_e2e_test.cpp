// The error view of the real program: a page that never sends READY (a real
// 15 s wait), in English and in Arabic, and an SDK that cannot be downloaded, recovered by "Try Again"
// once its mirror is back.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_harness.h"

using namespace brevina;
using namespace brevina::e2e;

namespace {

// A course whose page never sends READY, started with `extraEnv`: after 15 s
// the error view shows; it is captured as `screenshotName`. `beforeTimeout`
// runs while the program waits for READY.
void expectTheReadyTimeoutError(std::vector<std::pair<std::string, std::string>> extraEnv,
                                const std::string& screenshotName,
                                const std::function<void(App&)>& beforeTimeout = {}) {
    test::TempDir dir;
    const auto root = dir.path() / "mirror";
    SessionBus bus;
    CourseMirror mirror(root, "e2e-silent", "silent.html");
    App app(bus, dir.path() / "home", mirror.url(), std::move(extraEnv));
    if (beforeTimeout) beforeTimeout(app);
    if (::testing::Test::HasFatalFailure()) return;

    ASSERT_TRUE(app.process().waitForLine("AppShell [ERR] SDK TIMED OUT after 15s — no READY received", 60s))
        << app.process().transcript();
    const auto states = watchShellState(bus, [](const std::string& s) { return s == "error"; }, 10s);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), "error");
    screenshot(screenshotName);
}

}  // namespace

TEST(AppErrorsE2E, APageThatNeverSendsReadyShowsTheFifteenSecondError) {
    expectTheReadyTimeoutError({}, "error-view");
}

// Under Arabic the window's texts are Arabic and mirrored (the screenshot
// docs/screenshots/error-view-ar.png comes from here), while the log and the
// screen's state, which tests and support read, stay as they are.
TEST(AppErrorsE2E, UnderArabicTheLogAndTheStateStayEnglish) {
    expectTheReadyTimeoutError({{"LANGUAGE", "ar"}, {"LC_ALL", "C.UTF-8"}}, "error-view-ar", [](App& app) {
        ASSERT_TRUE(app.process().waitForLine("AppShell [INF] Shell texts in ar from ", 30s))
            << app.process().transcript();
    });
}

TEST(AppErrorsE2E, AMissingSdkShowsItsIdAndTryAgainRecoversWhenTheMirrorIsBack) {
    test::TempDir dir;
    SessionBus bus;
    CourseWithSdkMirrorDown course(dir.path());
    App app(bus, dir.path() / "home", course.configMirror.url());

    ASSERT_TRUE(app.process().waitForLine("Failed to download SDK: e2e-course", 90s)) << app.process().transcript();
    auto states = watchShellState(bus, [](const std::string& s) { return s == "error"; }, 10s);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), "error");

    course.sdkMirror.setMode("normal");
    ASSERT_TRUE(bus.activate("retry"));
    states = watchShellState(bus, [](const std::string& s) { return s == "running+ready"; }, 90s);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), "running+ready") << app.process().transcript();
}
