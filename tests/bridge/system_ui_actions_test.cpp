// The system UI and platform actions with fake window, launcher and host
// channels; EXIT_APP ends a child process.
#include <gtest/gtest.h>

#include "app/bridge/handler_reply.h"
#include "app/bridge/system_ui_actions.h"
#include "app/platform/device_channels.h"
#include "app/platform/method_channel.h"
#include "app/platform/process_exit.h"
#include "app/platform/url_launcher.h"
#include "app/platform/window_controls.h"
#include "app/runtime/clock.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/storage/log_capture.h"

using namespace brevina;
using namespace std::chrono_literals;
using test::LogCapture;

namespace {

// Drives the bridge dispatcher with JSON action messages and checks up to three things: the reply,
// what reached a fake platform object, and the log lines written on the way. Fakes are installed
// by a ScopedInstall local to the test, so the calls made before or without one show how an action
// behaves when its platform object is absent. Log counts come from the fixture's capture or from
// one declared per table row. Exits are seen through a recorder on virtual time, or through the
// status of a child process.
class FakeWindow : public platform::WindowControls {
public:
    // Requests are appended, not overwritten, so a test can tell no request from one, and one from
    // two.
    void setFullScreen(platform::FullScreen state) override { requests.push_back(state); }
    // The two values that are not zero differ, so top and right cannot be swapped unnoticed, and
    // 12.5 would expose rounding.
    platform::SafeAreaInsets safeAreaInsets() const override { return {24, 0, 0, 12.5}; }
    std::vector<platform::FullScreen> requests;
};

class FakeLauncher : public platform::UrlLauncher {
public:
    Task<bool> launch(std::string url, platform::LaunchMode mode) override {
        // Recorded before the answer is given, so a launch answered with false still counts as
        // having reached the launcher.
        launched.emplace_back(std::move(url), mode);
        co_return answer;
    }
    bool answer = true;
    std::vector<std::pair<std::string, platform::LaunchMode>> launched;
};

class SystemUiActionsTest : public ::testing::Test {
protected:
    // Sends one action and returns its reply. A null payload leaves the key out of the message,
    // which is a different input from an empty object. If no reply comes, a marker string takes
    // its place, so the comparison fails with readable text instead of reading an empty optional.
    Json callWith(const std::string& action, Json payload = nullptr) {
        Json message = {{"action", action}};
        if (!payload.is_null()) message["payload"] = std::move(payload);
        return test::call(dispatcher, message).value_or(Json("<no reply>"));
    }

    BridgeDispatcher dispatcher{std::make_shared<test::FakeWebView>(), {}};
    // Covers the whole test. Loops that need counts for a single row declare a local capture that
    // hides this one.
    LogCapture log;
};

}  // namespace

// A payload that is missing altogether still succeeds with defaults, an empty list and brightness
// light. The made-up name sideways is logged like any other and does not fail the call.
TEST_F(SystemUiActionsTest, OrientationsAndOverlayStyleAreRecorded) {
    EXPECT_EQ(callWith("SET_PREFERRED_ORIENTATIONS", {{"orientations", {"portraitUp", "sideways"}}}), successReply());
    EXPECT_EQ(log.matching("Bridge [INF] SET_PREFERRED_ORIENTATIONS: [portraitUp, sideways]").size(), 1u);
    EXPECT_EQ(callWith("SET_PREFERRED_ORIENTATIONS"), successReply());
    EXPECT_EQ(log.matching("Bridge [INF] SET_PREFERRED_ORIENTATIONS: []").size(), 1u);

    EXPECT_EQ(callWith("SET_SYSTEM_UI_OVERLAY_STYLE", {{"brightness", "DARK"}}), successReply());
    EXPECT_EQ(log.matching("Bridge [INF] SET_SYSTEM_UI_OVERLAY_STYLE: brightness=DARK").size(), 1u);
    EXPECT_EQ(callWith("SET_SYSTEM_UI_OVERLAY_STYLE"), successReply());
    EXPECT_EQ(log.matching("Bridge [INF] SET_SYSTEM_UI_OVERLAY_STYLE: brightness=light").size(), 1u);

    EXPECT_EQ(callWith("HAPTIC_FEEDBACK", {{"type", "thud"}}), successReply());
    // A string where a list belongs is refused, unlike a missing list.
    EXPECT_EQ(callWith("SET_PREFERRED_ORIENTATIONS", {{"orientations", "portraitUp"}})["success"], false);
    EXPECT_EQ(log.matching("Bridge [ERR] SET_PREFERRED_ORIENTATIONS: ").size(), 1u);
}

TEST_F(SystemUiActionsTest, ImmersiveModesMakeTheWindowFullScreen) {
    FakeWindow window;
    // Declared after the window, so it is destroyed first and the installation does not outlast
    // the object it refers to.
    platform::ScopedInstall<platform::WindowControls> installed(window);
    using platform::FullScreen;
    struct Case {
        Json payload;
        // Empty when the mode must leave the window alone.
        std::optional<FullScreen> request;
        // The end of the expected log line. Overlays are listed as received: side appears next to
        // top, although side alone is refused further down.
        std::string line;
    };
    // An unknown mode such as fancy leaves full screen but is logged under its own name, while an
    // absent mode is logged as edgeToEdge.
    const Case cases[] = {
        {{{"mode", "immersive"}}, FullScreen::enter, "mode=immersive, overlays=[]"},
        {{{"mode", "immersiveSticky"}}, FullScreen::enter, "mode=immersiveSticky, overlays=[]"},
        {{{"mode", "leanBack"}}, FullScreen::enter, "mode=leanBack, overlays=[]"},
        {{{"mode", "edgeToEdge"}}, FullScreen::leave, "mode=edgeToEdge, overlays=[]"},
        {Json::object(), FullScreen::leave, "mode=edgeToEdge, overlays=[]"},
        {{{"mode", "fancy"}, {"overlays", {"top"}}}, FullScreen::leave, "mode=fancy, overlays=[top]"},
        {{{"mode", "manual"}, {"overlays", {"top", "side"}}}, std::nullopt, "mode=manual, overlays=[top, side]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        // The fake outlives the loop body; without this the size check would also count the
        // requests of earlier rows.
        window.requests.clear();
        // Limits the count to this row. The edgeToEdge row and the empty-object row expect the
        // same line, so a shared capture would find 2.
        LogCapture log;
        EXPECT_EQ(callWith("SET_SYSTEM_UI_MODE", c.payload), successReply());
        EXPECT_EQ(window.requests.size(), c.request ? 1u : 0u);
        // The size check above does not stop the test, so the emptiness check protects the index
        // when it has failed.
        if (c.request && !window.requests.empty()) EXPECT_EQ(window.requests[0], *c.request);
        EXPECT_EQ(log.matching("Bridge [INF] SET_SYSTEM_UI_MODE: " + c.line).size(), 1u);
    }
    // Manual needs a recognised overlay.
    const Json refused = callWith("SET_SYSTEM_UI_MODE", {{"mode", "manual"}, {"overlays", {"side"}}});
    EXPECT_EQ(refused["success"], false);
    EXPECT_TRUE(refused["error"].is_string());
    // The loop's capture is out of scope here, so this reads the fixture's.
    EXPECT_EQ(log.matching("Bridge [ERR] SET_SYSTEM_UI_MODE: ").size(), 1u);
}

// Without a window the reply still has its four keys, set to 0, and no success flag, so the
// failure shows only in the log.
TEST_F(SystemUiActionsTest, SafeAreaInsets) {
    EXPECT_EQ(callWith("GET_SAFE_AREA_INSETS"), Json({{"top", 0}, {"bottom", 0}, {"left", 0}, {"right", 0}}));
    EXPECT_EQ(log.matching("Bridge [ERR] GET_SAFE_AREA_INSETS: ").size(), 1u) << "no view yet";
    FakeWindow window;
    platform::ScopedInstall<platform::WindowControls> installed(window);
    EXPECT_EQ(callWith("GET_SAFE_AREA_INSETS"), Json({{"top", 24.0}, {"bottom", 0.0}, {"left", 0.0}, {"right", 12.5}}));
}

// Checks both ends of each launch: the reply, and whether the launcher was called at all. A reply
// that carries an error must leave the launcher untouched.
TEST_F(SystemUiActionsTest, LaunchUrlHandsTheUrlToTheLauncher) {
    FakeLauncher launcher;
    platform::ScopedInstall<platform::UrlLauncher> installed(launcher);
    using platform::LaunchMode;
    const std::string inAppError = "To use an in-app web view, you must provide an http(s) URL.";
    struct Case {
        Json payload;
        Json reply;
        std::optional<LaunchMode> mode;  // what reached the launcher
    };
    // The http(s) rule binds the in-app modes only: a mailto url goes out with platformDefault or
    // with no mode, but not with inAppWebView. The scheme is compared without regard to case, as
    // the HTTP row shows. An empty url is answered like an absent one.
    const Case cases[] = {
        {{{"url", "https://example.org/a?b=c"}}, {{"success", true}}, LaunchMode::externalApplication},
        {{{"url", "HTTP://example.org"}, {"mode", "inAppWebView"}}, {{"success", true}}, LaunchMode::inAppWebView},
        {{{"url", "https://example.org"}, {"mode", "inAppBrowserView"}}, {{"success", true}}, LaunchMode::inAppBrowserView},
        {{{"url", "mailto:a@b.c"}, {"mode", "platformDefault"}}, {{"success", true}}, LaunchMode::platformDefault},
        {{{"url", "mailto:a@b.c"}}, {{"success", true}}, LaunchMode::externalApplication},
        {{{"url", "mailto:a@b.c"}, {"mode", "inAppWebView"}}, {{"success", false}, {"error", inAppError}}, std::nullopt},
        {{{"url", "file:///etc/passwd"}, {"mode", "inAppBrowserView"}}, {{"success", false}, {"error", inAppError}}, std::nullopt},
        {{{"url", ""}}, {{"success", false}, {"error", "Missing \"url\" in payload"}}, std::nullopt},
        {Json::object(), {{"success", false}, {"error", "Missing \"url\" in payload"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        launcher.launched.clear();
        EXPECT_EQ(callWith("LAUNCH_URL", c.payload), c.reply);
        // Stops the test on a mismatch, because the lines below index the first element.
        ASSERT_EQ(launcher.launched.size(), c.mode ? 1u : 0u);
        if (c.mode) {
            // The payload is const here, so the lookup cannot insert a missing key; the rows with
            // a mode all carry a url.
            EXPECT_EQ(launcher.launched[0].first, c.payload["url"]);
            EXPECT_EQ(launcher.launched[0].second, *c.mode);
        }
    }
    // Counted over the whole table: the mailto row with inAppWebView and the file row make 2.
    EXPECT_EQ(log.matching("Bridge [ERR] LAUNCH_URL: " + inAppError).size(), 2u);
    EXPECT_EQ(log.matching("Missing").size(), 0u) << "the missing-url reply is not logged";

    // The bracket of the IPv6 host is never closed, so this is no valid url. The last table row
    // cleared the list and launched nothing, so the emptiness check speaks for this call alone.
    const Json malformed = callWith("LAUNCH_URL", {{"url", "http://[::1"}});
    EXPECT_EQ(malformed["success"], false);
    EXPECT_TRUE(launcher.launched.empty());

    // A refusal by the launcher itself gives no error key, unlike the refusals made before the
    // launch.
    launcher.answer = false;
    EXPECT_EQ(callWith("LAUNCH_URL", {{"url", "unknown-scheme:x"}}), Json({{"success", false}}));
}

TEST_F(SystemUiActionsTest, TheReviewPromptIsNotAvailable) {
    EXPECT_EQ(callWith("REQUEST_IN_APP_REVIEW"), Json({{"success", false}, {"available", false}}));
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.matching("Bridge [INF] [Review] isAvailable=false").size(), 1u);
}

// Enabling and disabling write the same warning when no messenger is installed, hence 2 matches,
// and the total of 2 rules out further lines.
TEST_F(SystemUiActionsTest, WakelockWithoutAHost) {
    EXPECT_EQ(callWith("ENABLE_WAKELOCK"), Json({{"success", false}}));
    EXPECT_EQ(callWith("DISABLE_WAKELOCK"), Json({{"success", false}}));
    EXPECT_EQ(log.matching("Wakelock [WRN] wakelock_channel not available on this platform").size(), 2u);
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(SystemUiActionsTest, WakelockThroughTheHost) {
    platform::InProcessMessenger host;
    platform::ScopedInstall<platform::BinaryMessenger> installed(host);
    platform::MethodReply answer = platform::MethodReply::success(true);
    std::vector<std::string> methods;
    // Captures by reference, so assigning a new answer changes what the host replies without
    // registering the handler again.
    host.setHandler(std::string(platform::channels::wakelock), platform::methodCallHandler([&](const platform::MethodCall& call) {
        methods.push_back(call.method);
        return answer;
    }));
    struct Case {
        const char* name;
        platform::MethodReply answer;
        // Expected for both calls: the loop compares the disable reply with it too.
        Json enableReply;
        std::string enableLine;
        std::string disableLine;
    };
    // Only a result of true gives success. A false or null result is still logged as enabled with
    // its value, so the reply, not the log level, tells whether the host agreed.
    const Case cases[] = {
        {"held", platform::MethodReply::success(true), {{"success", true}},
         "Wakelock [OK ] Wakelock enabled (result=true)", "Wakelock [INF] Wakelock disabled (result=true)"},
        {"refused", platform::MethodReply::success(false), {{"success", false}},
         "Wakelock [OK ] Wakelock enabled (result=false)", "Wakelock [INF] Wakelock disabled (result=false)"},
        {"null", platform::MethodReply::success(nullptr), {{"success", false}},
         "Wakelock [OK ] Wakelock enabled (result=null)", "Wakelock [INF] Wakelock disabled (result=null)"},
        {"platform error", platform::MethodReply::failure({"IOPM", "denied", nullptr}), {{"success", false}},
         "Wakelock [ERR] Failed to enable wakelock: IOPM: denied", "Wakelock [ERR] Failed to disable wakelock: IOPM: denied"},
        {"not implemented", platform::MethodReply::notImplemented(), {{"success", false}},
         "Wakelock [WRN] wakelock_channel not available on this platform",
         "Wakelock [WRN] wakelock_channel not available on this platform"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        answer = c.answer;
        EXPECT_EQ(callWith("ENABLE_WAKELOCK"), c.enableReply);
        EXPECT_EQ(callWith("DISABLE_WAKELOCK"), c.enableReply);
        ASSERT_EQ(log.lines().size(), 2u);
        // Matching the end leaves the start of the line open but fails if anything is appended to
        // the message.
        EXPECT_TRUE(log.lines()[0].ends_with(c.enableLine)) << log.lines()[0];
        EXPECT_TRUE(log.lines()[1].ends_with(c.disableLine)) << log.lines()[1];
    }
    EXPECT_EQ(methods.front(), "enableWakelock");
    EXPECT_EQ(methods[1], "disableWakelock");

    // The number 1 is not taken for true. Unlike the failures above, this one carries an error
    // text and is logged under Bridge, not Wakelock.
    answer = platform::MethodReply::success(1);
    const Json odd = callWith("ENABLE_WAKELOCK");
    EXPECT_EQ(odd, Json({{"success", false}, {"error", "Expected a boolean, got number"}}));
    EXPECT_EQ(log.matching("Bridge [ERR] ENABLE_WAKELOCK: Expected a boolean").size(), 1u);
}

// Two exits wait on one clock, and the one requested later fires first. Replies and log lines
// repeat the requested delay, 120000, even though the timer uses the clamped one; fractions are
// dropped, so 2500.9 and 4.7 become 2500 and 4.
TEST_F(SystemUiActionsTest, ExitAppRepliesTheRequestedValues) {
    class RecordingExit : public platform::ProcessExit {
    public:
        void exitNow(int status) override { statuses.push_back(status); }
        std::vector<int> statuses;
    } recorder;
    platform::ScopedInstall<platform::ProcessExit> installed(recorder);
    VirtualClock clock;
    // Must come before the calls, so that their timers run on virtual time.
    Clock::install(&clock);

    EXPECT_EQ(callWith("EXIT_APP", {{"delayMs", 120000}, {"code", 3}, {"reason", "update"}}),
              Json({{"success", true}, {"delayMs", 120000}, {"code", 3}}));
    EXPECT_EQ(callWith("EXIT_APP", {{"delayMs", 2500.9}, {"code", 4.7}}),
              Json({{"success", true}, {"delayMs", 2500}, {"code", 4}}));
    // The advances add up: 2499 + 1 = 2500 fires code 4, then 2500 + 57499 = 59999 still holds
    // code 3 back, and 1 more reaches 60000.
    clock.advance(2499ms);
    EXPECT_TRUE(recorder.statuses.empty());
    clock.advance(1ms);
    EXPECT_EQ(recorder.statuses, std::vector<int>{4}) << "a second timer runs on its own";
    clock.advance(57499ms);
    EXPECT_EQ(recorder.statuses.size(), 1u);
    clock.advance(1ms);
    EXPECT_EQ(recorder.statuses, (std::vector<int>{4, 3})) << "the delay is clamped to 60 s";
    EXPECT_EQ(log.matching("Bridge [INF] EXIT_APP: terminating process (code=3, delayMs=120000, reason=update)").size(), 1u);
    EXPECT_EQ(log.matching("Bridge [INF] EXIT_APP: terminating process (code=4, delayMs=2500, reason=)").size(), 1u);
    // Done while the clock still exists, since its address was installed.
    Clock::install(nullptr);

    // A wrong type here leaves the call as an exception, where a wrong orientations value gave a
    // failure reply.
    EXPECT_THROW(callWith("EXIT_APP", {{"delayMs", "soon"}}), BridgeMessageError);
    EXPECT_THROW(callWith("EXIT_APP", {{"reason", 5}}), BridgeMessageError);
}

// The real exit, in a child process: status 3 once the clamped 60 s have passed.
TEST(ExitAppDeathTest, EndsTheProcessWithTheCodeAfterTheClampedDelay) {
    // The threadsafe style starts the test binary anew for the child instead of carrying on from a
    // bare fork, which is risky once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto exitAfterTwoMinutes = [] {
        VirtualClock clock;
        Clock::install(&clock);
        BridgeDispatcher dispatcher{std::make_shared<test::FakeWebView>(), {}};
        const Json reply = *test::call(dispatcher, {{"action", "EXIT_APP"}, {"payload", {{"delayMs", 120000}, {"code", 3}}}});
        // Each wrong path has its own status, so a failure tells them apart: 90 for a wrong reply,
        // 91 for a timer that did not fire.
        if (reply["delayMs"] != 120000) std::_Exit(90);
        clock.advance(59999ms);
        // EXPECT_EXIT matches this text, which proves that the process was still alive 1 ms before
        // the limit.
        std::fputs("still running at 59.999 s\n", stderr);
        clock.advance(1ms);
        std::_Exit(91);  // not reached
    };
    EXPECT_EXIT(exitAfterTwoMinutes(), ::testing::ExitedWithCode(3), "still running at 59.999 s");

    // Runs without a virtual clock. The delay of -5 must act as no delay, or the loop would use up
    // its 5 seconds and end with 92.
    auto exitAtOnce = [] {
        BridgeDispatcher dispatcher{std::make_shared<test::FakeWebView>(), {}};
        test::call(dispatcher, {{"action", "EXIT_APP"}, {"payload", {{"delayMs", -5}, {"code", 7}}}});
        test::runLoopUntil([] { return false; }, std::chrono::seconds(5));
        std::_Exit(92);  // not reached: the timer fires on the next turn of the loop
    };
    EXPECT_EXIT(exitAtOnce(), ::testing::ExitedWithCode(7), "");
}

// Codes the exit status cannot carry end with 255, never with a status that reads as success.
TEST(ExitAppDeathTest, CodesOutsideTheExitStatusRangeEndWith255) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The low eight bits of 256 and 4294967296 are 0, and the second is 0 even when cut to 32
    // bits. 255 and 0 are the ends of the range that pass unchanged.
    const std::pair<std::int64_t, int> cases[] = {{255, 255}, {256, 255}, {-1, 255}, {4294967296, 255}, {0, 0}};
    for (const auto& [code, status] : cases) {
        SCOPED_TRACE(code);
        auto exitWithCode = [code = code] {
            BridgeDispatcher dispatcher{std::make_shared<test::FakeWebView>(), {}};
            // No delayMs is sent, so the default delay has to elapse within the 5 seconds below.
            test::call(dispatcher, {{"action", "EXIT_APP"}, {"payload", {{"code", code}}}});
            test::runLoopUntil([] { return false; }, std::chrono::seconds(5));
            std::_Exit(92);
        };
        EXPECT_EXIT(exitWithCode(), ::testing::ExitedWithCode(status), "");
    }
}
