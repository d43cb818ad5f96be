// The shell screen's boot: waiting for the configuration (30 s at most),
// picking the first SDK (or the development servers), having it on disk, and
// the error messages and log lines of each way it can fail; the retry.
#include <gtest/gtest.h>

#include "app/runtime/clock.h"
#include "app/shell/shell_screen.h"
#include "tests/shell/shell_test_fakes.h"

using namespace brevina;
using namespace std::chrono_literals;

namespace {

// Drives a ShellScreen on virtual time with fake services. A test arranges the fakes through
// `services`, calls mount() and reads the outcome straight away, because the fakes answer within
// the call; only the waits need clock.advance().
class ShellBoot : public ::testing::Test {
protected:
    void SetUp() override { Clock::install(&clock); }
    // The installed pointer is to a member of this fixture, which is destroyed soon after
    // TearDown(), so it is withdrawn here before it can dangle.
    void TearDown() override { Clock::install(nullptr); }

    // Builds a screen on fresh fakes and keeps a plain pointer to them, taken before the move
    // hands ownership to the screen. A second call in the same test destroys the previous screen,
    // so references returned earlier must not be used again, and counters such as `reloads` and
    // lists such as `ensured` start afresh with the new fakes. The clock is shared and keeps its
    // time.
    ShellScreen& makeScreen() {
        auto owned = std::make_unique<test::FakeShellServices>();
        services = owned.get();
        screen = std::make_unique<ShellScreen>(std::move(owned));
        return *screen;
    }

    // Declared before `screen`, so it is destroyed after it.
    VirtualClock clock;
    // Not owned: valid only while the screen it was handed to lives, and replaced by each
    // makeScreen().
    test::FakeShellServices* services = nullptr;
    std::unique_ptr<ShellScreen> screen;
};

// One row of the boot table. An empty `message` or `pendingUrl` is itself an expectation, that
// there is no message or no URL, whereas an empty `logLine` means that no particular line is
// looked for.
struct BootCase {
    const char* name;
    std::function<void(test::FakeShellServices&)> arrange;
    ShellPhase phase;
    std::optional<std::string> message;
    std::optional<std::string> logLine;
    std::optional<std::string> pendingUrl;
};

}  // namespace

// Each row is arranged before mount(), so the boot finds its answer already there and ends without
// the clock moving.
TEST_F(ShellBoot, EndsInTheRightPhaseWithTheRightMessage) {
    const BootCase cases[] = {
        {"configuration failed without a cache",
         [](auto& s) {
             s.errorMessage = "No config available. Check your internet connection.";
             s.state.set(GlobalAppState::error);
         },
         ShellPhase::error, "No config available. Check your internet connection.",
         "AppShell [ERR] GlobalState failed or config is null", std::nullopt},
        {"no configuration and no message", [](auto& s) { s.state.set(GlobalAppState::running); },
         ShellPhase::error, "Failed to load configuration", "GlobalState failed or config is null", std::nullopt},
        {"no SDKs and no development servers", [](auto& s) { s.loaded({}); }, ShellPhase::error,
         "No SDKs configured in global config.", "AppShell [ERR] No SDKs in config", std::nullopt},
        {"first SDK cannot be had",
         [](auto& s) {
             // Two SDKs are offered but the expected message names course-a alone: a failed first
             // SDK ends the boot in error, and the second is not tried in its place.
             s.sdkOk = false;
             s.loaded({test::sdkNamed("course-a"), test::sdkNamed("course-b")});
         },
         ShellPhase::error, "Failed to download SDK: course-a", "Failed to download SDK: course-a", std::nullopt},
        {"first SDK on disk", [](auto& s) { s.loaded({test::sdkNamed("course-a"), test::sdkNamed("course-b")}); },
         ShellPhase::running, std::nullopt, std::nullopt, "https://localhost:4443/sdk/course-a/index.html"},
        {"no SDKs but two development servers",
         [](auto& s) {
             // dev-b is listed ahead of dev-a on purpose. The expected URL is port 5173, dev-b's,
             // so the choice follows the list's order and not the names' alphabetical order.
             s.servers = {{"dev-b", "http://localhost:5173/"}, {"dev-a", "http://localhost:5174/"}};
             s.loaded({});
         },
         ShellPhase::running, std::nullopt, std::nullopt, "http://localhost:5173/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each row, made before the screen, so that a line logged by an earlier
        // row cannot satisfy this one.
        test::LogCapture log;
        auto& shell = makeScreen();
        c.arrange(*services);
        shell.mount();
        EXPECT_EQ(shell.current().phase, c.phase);
        EXPECT_EQ(shell.current().errorMessage, c.message);
        if (c.logLine) EXPECT_TRUE(log.contains(*c.logLine));
        EXPECT_EQ(shell.webViewHost().pendingUrl(), c.pendingUrl);
        EXPECT_TRUE(log.contains("--- AppShell: _boot() ---"));
    }
}

TEST_F(ShellBoot, DownloadsOnlyWithoutDevelopmentServersAndRefreshesAllInTheBackground) {
    auto& shell = makeScreen();
    services->loaded({test::sdkNamed("course-a"), test::sdkNamed("course-b")});
    shell.mount();
    // Two separate requests are told apart here: `ensured` holds the one SDK the launch needs,
    // while `ensuredAll` holds one entry per refresh, each with the whole list, here a single
    // entry of two SDKs.
    EXPECT_EQ(services->ensured, std::vector<std::string>{"course-a"});
    ASSERT_EQ(services->ensuredAll.size(), 1u);
    EXPECT_EQ(services->ensuredAll[0].size(), 2u);

    // The new screen brings new fakes, so the lists checked below hold nothing from the first
    // half.
    auto& devShell = makeScreen();
    services->servers = {{"course-a", "http://localhost:5173"}};
    services->loaded({test::sdkNamed("course-a")});
    devShell.mount();
    EXPECT_TRUE(services->ensured.empty());
    EXPECT_EQ(devShell.webViewHost().pendingUrl(), "http://localhost:5173");
    EXPECT_EQ(services->ensuredAll.size(), 1u);  // the configuration's own list is still refreshed
}

TEST_F(ShellBoot, WaitsThirtySecondsAtMostForTheConfiguration) {
    auto& shell = makeScreen();
    shell.mount();
    // Stops one millisecond short of the limit, 29999 of 30000 ms, to pin the boundary: still
    // loading here, in error after the next millisecond.
    clock.advance(29999ms);
    EXPECT_EQ(shell.current().phase, ShellPhase::loadingConfig);
    clock.advance(1ms);
    EXPECT_EQ(shell.current().phase, ShellPhase::error);
    EXPECT_EQ(shell.current().errorMessage, "Failed to load configuration");

    // A configuration that arrives in time is taken at once, and the wait's timer is gone.
    auto& second = makeScreen();
    second.mount();
    // The clock has already run 30 s for the first screen, yet this wait counts from its own
    // mount(): at 5 s it has 25 s left, and the configuration ends it early.
    clock.advance(5s);
    services->loaded({test::sdkNamed("course-a")});
    EXPECT_EQ(second.current().phase, ShellPhase::running);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// A bundle can be ready before the local server has started (a first start
// makes its TLS key): the launch waits for the server instead of falling back
// to the bundle's remote address, and gives up waiting after thirty seconds.
TEST_F(ShellBoot, TheLaunchWaitsForTheFileServerToStart) {
    struct Case {
        const char* name;
        // Time until the start ends. The 30000 ms row reaches the limit itself, so there the wait
        // runs out with the server still starting.
        std::chrono::milliseconds startTakes;
        bool started;
        std::optional<std::string> loaded;
    };
    const Case cases[] = {
        {"started after a moment", 700ms, true, "https://localhost:4443/sdk/course-a/index.html"},
        {"start failed", 700ms, false, "https://cdn.example/course-a/"},
        {"start never ends", 30000ms, false, "https://cdn.example/course-a/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& shell = makeScreen();
        services->port.reset();
        // Starting with no port known is the state that makes the launch wait; it has to be in
        // place before mount().
        services->serverStarting.set(true);
        services->loaded({test::sdkNamed("course-a", "https://cdn.example/course-a/")});
        shell.mount();
        clock.advance(c.startTakes - 1ms);
        EXPECT_EQ(shell.webViewHost().pendingUrl(), std::nullopt) << "nothing is launched while the server starts";
        clock.advance(1ms);
        // The port is set before the flag is cleared, because clearing it launches at once: the
        // URL is checked next with no further clock movement, and a port set later would come too
        // late for the local address.
        if (c.started) services->port = 4443;
        // Skipped for the 30000 ms row, where the flag stays set and only the expired wait can
        // have caused the launch.
        if (c.startTakes < ShellScreen::fileServerWaitLimit) services->serverStarting.set(false);
        EXPECT_EQ(shell.webViewHost().pendingUrl(), c.loaded);
        // Holds for both ways out: a start that ends at 700 ms must cancel the rest of the wait,
        // and an expired wait must leave nothing behind.
        EXPECT_EQ(clock.pendingTimers(), 0u);
    }
}

TEST_F(ShellBoot, TryAgainReloadsTheConfigurationThenBootsAgain) {
    auto& shell = makeScreen();
    services->errorMessage = "No config available. Check your internet connection.";
    services->state.set(GlobalAppState::error);
    shell.mount();
    ASSERT_EQ(shell.current().phase, ShellPhase::error);

    bool retryingDuringReload = false;
    // Runs inside retry(), the only moment `retrying` can be seen as true, since it is false again
    // once the call returns. It then supplies the configuration that the second boot picks up.
    services->onReload = [&] {
        retryingDuringReload = shell.current().retrying;
        services->errorMessage.reset();
        services->loaded({test::sdkNamed("course-a")});
    };
    shell.retry();
    EXPECT_EQ(services->reloads, 1);
    EXPECT_TRUE(retryingDuringReload);
    EXPECT_FALSE(shell.current().retrying);
    EXPECT_EQ(shell.current().phase, ShellPhase::running);
    EXPECT_FALSE(shell.current().errorMessage);
    EXPECT_FALSE(shell.current().ready);
}

// No configuration is loaded while the flags are checked, which shows that the web view and the
// overlay depend on the first frame and the overlay's end, not on the phase.
TEST_F(ShellBoot, FirstFrameAllowsTheWebViewAndTheOverlayFinishes) {
    auto& shell = makeScreen();
    shell.mount();
    EXPECT_FALSE(shell.current().showsWebView());
    EXPECT_TRUE(shell.current().showsOverlay());
    shell.firstFrameDrawn();
    EXPECT_TRUE(shell.current().showsWebView());
    shell.overlayFinished();
    EXPECT_FALSE(shell.current().showsOverlay());

    // After removal nothing changes the state any more.
    shell.unmount();
    // On a mounted screen this call leads straight to the running phase, so the unchanged phase
    // shows that unmount() stopped the screen from reacting.
    services->loaded({test::sdkNamed("course-a")});
    EXPECT_EQ(shell.current().phase, ShellPhase::loadingConfig);
}

TEST_F(ShellBoot, ANewBundlesFirstLaunchIsRecordedBeforeItIsShown) {
    auto& shell = makeScreen();
    services->loaded({test::sdkNamed("course-a")});
    shell.mount();
    EXPECT_EQ(services->launchesBegun, std::vector<std::string>{"course-a"});
    EXPECT_TRUE(shell.webViewHost().pendingUrl());
}

TEST_F(ShellBoot, StartFromTheCacheLaunchesAtOnceOnlyWhenItIsOnAndTheBundleIsOnDisk) {
    // The first row meets every condition; each of the others changes exactly one field of it, so
    // a failing row names the condition that was not heeded.
    struct Case {
        const char* name;
        bool on;
        bool cachedConfig;
        bool installed;
        bool devServer;
        bool launchesAtOnce;
    };
    const Case cases[] = {
        {"on, cached configuration and bundle", true, true, true, false, true},
        {"off", false, true, true, false, false},
        {"on, no cached configuration", true, false, true, false, false},
        {"on, bundle not on disk", true, true, false, false, false},
        {"on, development server", true, true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& shell = makeScreen();
        services->fromCache = c.on;
        if (c.cachedConfig) services->cached = GlobalConfig{{test::sdkNamed("cached-sdk")}};
        if (c.installed) services->installed = {"cached-sdk"};
        if (c.devServer) services->servers = {{"cached-sdk", "http://localhost:5173"}};
        test::LogCapture log;
        // The settings above must be in place by now, as the decision to launch from the cache is
        // taken during mount().
        shell.mount();  // the configuration is still loading

        EXPECT_EQ(shell.webViewHost().pendingUrl().has_value(), c.launchesAtOnce);
        EXPECT_TRUE(services->ensured.empty()) << "nothing is downloaded before the launch";
        if (!c.launchesAtOnce) {
            EXPECT_EQ(shell.current().phase, ShellPhase::loadingConfig);
            continue;
        }
        EXPECT_EQ(shell.current().phase, ShellPhase::running);
        EXPECT_EQ(services->launchesBegun, std::vector<std::string>{"cached-sdk"});
        EXPECT_TRUE(log.contains("AppShell [INF] Starting from the cached bundle of cached-sdk"));
        // The fetched configuration then brings every SDK up to date, for the next start.
        EXPECT_TRUE(services->ensuredAll.empty());
        // The late configuration adds a second SDK, so the refresh must cover two, while the
        // screen keeps the bundle it already launched.
        services->loaded({test::sdkNamed("cached-sdk"), test::sdkNamed("other")});
        ASSERT_EQ(services->ensuredAll.size(), 1u);
        EXPECT_EQ(services->ensuredAll[0].size(), 2u);
        EXPECT_EQ(shell.current().phase, ShellPhase::running) << "the shown bundle stays";
    }
}

// With the network monitor reporting no network, nothing waits for mirrors:
// the cached bundle shows at once (start-from-cache off), or the error view
// with the usual message; the update check waits for the network.
TEST_F(ShellBoot, WithoutANetworkTheCachedBundleOrTheErrorShowsAtOnce) {
    for (const bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "cached" : "not cached");
        auto& shell = makeScreen();
        // Set before mount(), so the boot sees the missing network from the start and needs no
        // clock movement to reach its outcome.
        services->network.set(false);
        if (cached) {
            services->cached = GlobalConfig{{test::sdkNamed("cached-sdk")}};
            services->installed = {"cached-sdk"};
        }
        test::LogCapture log;
        shell.mount();  // the configuration is still loading: its mirrors are never waited for

        EXPECT_TRUE(log.contains("AppShell [INF] No usable network"));
        if (!cached) {
            EXPECT_EQ(shell.current().phase, ShellPhase::error);
            EXPECT_EQ(shell.current().errorMessage, "No config available. Check your internet connection.");
            EXPECT_FALSE(shell.webViewHost().pendingUrl());
            continue;
        }
        EXPECT_EQ(shell.current().phase, ShellPhase::running);
        EXPECT_EQ(services->launchesBegun, std::vector<std::string>{"cached-sdk"});
        // The load that ran without a network ends in error; nothing is updated
        // until the network is back, and then the configuration is loaded again.
        services->state.set(GlobalAppState::error);
        EXPECT_EQ(services->reloads, 0);
        EXPECT_TRUE(services->ensuredAll.empty());
        // Stands in for a reload that succeeds. It must be set before the network returns, because
        // that change calls it at once.
        services->onReload = [this] { services->loaded({test::sdkNamed("cached-sdk")}); };
        // The whole chain runs within this call: the screen asks for a reload, the callback above
        // delivers the configuration, and the refresh of its SDKs is recorded before the next
        // line.
        services->network.set(true);
        EXPECT_EQ(services->reloads, 1);
        ASSERT_EQ(services->ensuredAll.size(), 1u);
        EXPECT_TRUE(log.contains("AppShell [INF] The network is back: checking for updates"));
    }
}

TEST(StartFromCacheSetting, TheRunTimeSettingOverridesTheBuildDefault) {
    for (const char* on : {"1", "true", "yes", "on"}) EXPECT_TRUE(startFromCacheSetting(on)) << on;
    // "2" is among the off values to show that being a non-zero number is not enough to switch the
    // setting on.
    for (const char* off : {"0", "false", "no", "off", "2"}) EXPECT_FALSE(startFromCacheSetting(off)) << off;
    // With no value given the build's default decides, whichever way it was set, so the test holds
    // for both builds.
    EXPECT_EQ(startFromCacheSetting(nullptr), BREVINA_START_FROM_CACHE_DEFAULT != 0);
    EXPECT_EQ(startFromCacheSetting(""), BREVINA_START_FROM_CACHE_DEFAULT != 0);
}
