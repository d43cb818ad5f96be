// The real program against the mirror tool and the test SDK page: the loading
// overlay, then READY; a call of every action group from the page with its
// reply; a WebM video from "/downloaded-files/" that plays and seeks; an iframe
// and an outside page that cannot reach the bridge; the back request.
#include "tests/e2e/e2e_harness.h"

using namespace brevina;
using namespace brevina::e2e;

TEST(AppBridgeE2E, OverlayThenReadyAndEveryActionGroupAnswersThePage) {
    test::TempDir dir;
    const auto root = dir.path() / "mirror";
    writeMedia(root);
    SessionBus bus;
    CourseMirror mirror(root, "e2e-course", "index.html");
    App app(bus, dir.path() / "home", mirror.url());

    // The overlay covers the page until it is ready, then goes.
    const auto states = watchShellState(bus, [](const std::string& s) { return s == "running+ready"; }, 60s);
    ASSERT_FALSE(states.empty()) << app.process().transcript();
    EXPECT_EQ(states.back(), "running+ready") << app.process().transcript();
    EXPECT_TRUE(std::any_of(states.begin(), states.end(),
                            [](const std::string& s) { return s.find("+overlay") != std::string::npos; }));
    EXPECT_TRUE(app.process().hasLine("AppVariant [INF] Production mode"));
    EXPECT_TRUE(app.process().hasLine("--- AppShell: _boot() ---"));

    ASSERT_TRUE(app.process().waitForLine("SDK: E2E-DONE", 90s)) << app.process().transcript();
    screenshot("e2e-probe-page");

    struct Expectation {
        const char* step;
        Json report;
    };
    const Expectation expectations[] = {
        {"device-type", {{"ok", true}, {"value", "desktop"}}},
        {"device-type-text", {{"ok", true}, {"value", "desktop"}}},
        {"unknown-action", {{"ok", true}, {"value", "<undefined>"}}},
        {"no-argument", {{"ok", true}, {"value", "<undefined>"}}},
        {"local-server-url", {{"ok", true}, {"value", true}}},
        {"fixed-project", {{"ok", true}, {"value", nullptr}}},
        {"app-version", {{"ok", true}, {"value", BREVINA_APP_VERSION}}},
        {"display-count", {{"ok", true}, {"value", 1}}},
        {"storage-mb", {{"ok", true}, {"value", true}}},
        {"save", {{"ok", true}, {"value", "<undefined>"}}},
        {"list", {{"ok", true}, {"value", {"progress"}}}},
        {"http", {{"ok", true}, {"value", 200}}},
        {"download-keys", {{"ok", true}, {"value", {"success", "localUrl", "path"}}}},
        {"stream-init", {{"ok", true}, {"value", "hello"}}},
        {"support-dir", {{"ok", true}, {"value", {"success", "path"}}}},
        {"progress-push",
         {{"ok", true},
          {"value", {{"success", true}, {"pushes", true}, {"last", {"action", "received", "total", "progress", "tag"}}}}}},
        {"video", {{"ok", true}, {"value", {{"duration", 8}, {"currentTime", 5}}}}},
    };
    for (const auto& e : expectations) {
        SCOPED_TRACE(e.step);
        const auto report = pageReport(app.process(), e.step);
        ASSERT_TRUE(report);
        EXPECT_EQ(*report, e.report);
    }

    // A string that is not JSON text fails the call; replies keep the members' order.
    EXPECT_EQ(pageReport(app.process(), "bad-json-text")->value("ok", true), false);
    const auto order = pageReport(app.process(), "read-order");
    ASSERT_TRUE(order && order->value("ok", false));
    EXPECT_EQ((*order)["value"][1], Json({"z", "a", "m"}));
    EXPECT_EQ((*order)["value"][0].front(), "createdAt");
    // Keeping the display awake goes through the host's channel; without a
    // session manager (Xvfb) the desktop may refuse, which is a false answer.
    EXPECT_TRUE((*pageReport(app.process(), "wakelock-on"))["value"]["success"].is_boolean());
    EXPECT_EQ((*pageReport(app.process(), "wakelock-off"))["value"].value("success", false), true);

    // The back request reaches the page.
    EXPECT_TRUE(bus.activate("back"));
    EXPECT_TRUE(app.process().waitForLine("SDK: E2E-BACK pressed", 10s));

    // An iframe of another origin, and the outside page the SDK then goes to,
    // find no way to the bridge, and their console never reaches the log.
    EXPECT_FALSE(app.process().hasLine("SDK: E2E-FRAME "));
    EXPECT_TRUE(app.process().waitForLine("AppShell [WRN] Bridge call refused from " + mirror.url().substr(0, mirror.url().size() - 1), 20s))
        << app.process().transcript();
    EXPECT_FALSE(app.process().hasLine("SDK: E2E-OUTSIDE "));
}
