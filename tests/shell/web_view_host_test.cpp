// The web view host: where an SDK loads from (development servers, local
// server, CDN fallback, routes), the pending URL, the 60 s and 15 s timers,
// load errors, console lines, the navigation policy, the page's shell
// messages, the back request and the origins that may reach the bridge.
#include <gtest/gtest.h>

#include "app/runtime/clock.h"
#include "app/shell/web_view_host.h"
#include "app/webview/web_view_policy.h"
#include "tests/shell/shell_test_fakes.h"
#include "tests/support/run_loop.h"

using namespace brevina;
using namespace std::chrono_literals;

namespace {

// Drives a WebViewHost through its public calls, with a virtual clock, fake services and a surface
// that records its loads, and checks the shell state, the URLs and the log lines that result. A
// test usually attaches the surface and launches an SDK, then plays the web view by calling
// pageFinished, loadFailed or contentProcessEnded, and the page by calling onReady, onNavigate or
// onClose. Time moves only when a test advances the clock, so a timeout can be checked to the
// millisecond. State and services outlive a single launch, so tests that loop over cases reset
// what the previous case changed.
class WebViewHostTest : public ::testing::Test {
protected:
    // The host is a member and so is built before SetUp runs: a timer started in its constructor
    // would not follow the virtual clock.
    void SetUp() override { Clock::install(&clock); }
    void TearDown() override {
        // Members are destroyed only after TearDown, so without this reset the host and its
        // pending timers would still exist when the virtual clock is uninstalled.
        host.reset();
        Clock::install(nullptr);
    }

    // A host whose surface exists, with `url` launched and its page loaded.
    void attachAndLaunch(const SdkDescriptor& sdk) {
        // Attaching first lets the launch load at once; in the other order the URL stays pending
        // until the attach. The fake surface only records the URL and reports nothing back, so a
        // test that needs a finished page calls pageFinished itself.
        host->attach(surface);
        host->launch(sdk);
    }

    VirtualClock clock;
    test::FakeShellServices services;
    Observable<ShellState> state;
    // Read through the host's callback at the time of the call, so a test can set it to false
    // after the launch to stand for a removed screen.
    bool mounted = true;
    // Declared after the state, the services and the flag it refers to, because members are
    // initialised in this order and destroyed in reverse.
    std::unique_ptr<WebViewHost> host = std::make_unique<WebViewHost>(state, services, [this] { return mounted; });
    // The test keeps its own pointer to the surface, to read the recorded loads and scripts after
    // attach.
    std::shared_ptr<test::FakeSurface> surface = std::make_shared<test::FakeSurface>();
};

}  // namespace

// Each case uses a host without a surface, so the chosen URL stays in pendingUrl, where it can be
// read. The cases fix the order of choice: a development server listed for this SDK wins even when
// the local server has a port, then comes the local server, and the CDN is used when there is no
// port.
TEST_F(WebViewHostTest, LaunchChoosesTheUrl) {
    struct Case {
        const char* name;
        AppVariant::DevServers servers;
        std::optional<int> port;
        SdkDescriptor sdk;
        std::optional<std::string> route;
        std::string url;
    };
    auto sdk = test::sdkNamed("course-a", "https://cdn.example/course-a/");
    auto withoutCdn = test::sdkNamed("course-a");
    // The id stays course-a while the directory becomes course-dir, so the expected URL shows that
    // the path is built from local_path and main_file, not from the id.
    auto nested = sdk;
    nested.local_path = "static-sdk-assets/courses/course-dir";
    nested.main_file = "app/start.html";
    // A local route takes the place of the main file: "/lesson/3/" loses its trailing slash, gains
    // ".html" and is put after ".../sdk/course-a/", which gives "course-a//lesson/3.html". The CDN
    // address is used without the route, and a development server gets the route appended
    // unchanged.
    const Case cases[] = {
        {"local main file", {}, 4443, sdk, std::nullopt, "https://localhost:4443/sdk/course-a/index.html"},
        {"directory is the last segment", {}, 4443, nested, std::nullopt,
         "https://localhost:4443/sdk/course-dir/app/start.html"},
        {"route with slashes: .html and a double slash", {}, 4443, sdk, "/lesson/3/",
         "https://localhost:4443/sdk/course-a//lesson/3.html"},
        {"route without a trailing slash", {}, 4443, sdk, "/quiz", "https://localhost:4443/sdk/course-a//quiz.html"},
        {"route not beginning with a slash is ignored", {}, 4443, sdk, "lesson/3",
         "https://localhost:4443/sdk/course-a/index.html"},
        {"empty route is ignored", {}, 4443, sdk, "", "https://localhost:4443/sdk/course-a/index.html"},
        {"no port: the CDN", {}, std::nullopt, sdk, "/lesson/3/", "https://cdn.example/course-a/"},
        {"development server", {{"course-a", "http://localhost:5173"}}, 4443, sdk, std::nullopt,
         "http://localhost:5173"},
        {"development server keeps the route as it is", {{"course-a", "http://localhost:5173"}}, 4443, sdk,
         "/lesson/3/", "http://localhost:5173/lesson/3/"},
        {"another SDK's development server does not count", {{"course-b", "http://localhost:5173"}}, 4443,
         withoutCdn, std::nullopt, "https://localhost:4443/sdk/course-a/index.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        services.servers = c.servers;
        services.port = c.port;
        WebViewHost fresh(state, services, [] { return true; });
        fresh.launch(c.sdk, c.route);
        EXPECT_EQ(fresh.pendingUrl(), c.url);
        EXPECT_EQ(state.get().phase, ShellPhase::running);
    }
}

TEST_F(WebViewHostTest, NoUrlAtAllIsAnError) {
    test::LogCapture log;
    // With no port, no CDN address and no development server, every source of a URL is gone.
    services.port.reset();
    host->launch(test::sdkNamed("course-a"));
    EXPECT_EQ(state.get().phase, ShellPhase::error);
    EXPECT_EQ(state.get().errorMessage, "SDK course-a not available.");
    EXPECT_TRUE(log.contains("AppShell [ERR] No URL for SDK course-a"));
    EXPECT_FALSE(host->pendingUrl());
}

TEST_F(WebViewHostTest, APendingUrlLoadsWhenTheWebViewExistsAndStartsTheSixtySecondTimer) {
    // Flags as an earlier page would have left them; the launch must clear both, or the new page
    // would count as ready and start without its overlay.
    state.update([](ShellState& s) { s.ready = true; s.overlayDismissed = true; });
    host->launch(test::sdkNamed("course-a"));
    EXPECT_FALSE(state.get().ready);
    EXPECT_FALSE(state.get().overlayDismissed);
    // The 60 s count starts with the load, not with the launch: while there is no surface, nothing
    // is loading that could time out.
    EXPECT_FALSE(host->pageLoadTimerPending());
    host->attach(surface);
    ASSERT_EQ(surface->loads, std::vector<std::string>{"https://localhost:4443/sdk/course-a/index.html"});
    // The load uses up the pending URL, so it is not kept for another attach.
    EXPECT_FALSE(host->pendingUrl());
    EXPECT_TRUE(host->pageLoadTimerPending());
    EXPECT_NE(host->dispatcher(), nullptr);
    EXPECT_TRUE(surface->handler);
}

TEST_F(WebViewHostTest, PageThatNeverLoadsTimesOutAfterSixtySeconds) {
    test::LogCapture log;
    attachAndLaunch(test::sdkNamed("course-a"));
    // One millisecond short of the limit: 59,999 ms must leave the page running, and the next one
    // makes 60,000 ms and fails it.
    clock.advance(59999ms);
    EXPECT_EQ(state.get().phase, ShellPhase::running);
    clock.advance(1ms);
    EXPECT_EQ(state.get().phase, ShellPhase::error);
    EXPECT_EQ(state.get().errorMessage,
              "Page did not finish loading within 60 seconds.\nCheck that the dev server is running and reachable.");
    EXPECT_TRUE(log.contains("AppShell [ERR] PAGE LOAD TIMED OUT after 60s"));
}

TEST_F(WebViewHostTest, PageThatNeverSendsReadyTimesOutFifteenSecondsAfterItsLoad) {
    test::LogCapture log;
    attachAndLaunch(test::sdkNamed("course-a"));
    // Ten seconds pass before the page finishes, so the expected failure at 10 + 15 = 25 s after
    // the launch shows that the second timer counts from the finished load.
    clock.advance(10s);
    host->pageFinished("about:blank");  // the initial blank page changes nothing
    EXPECT_FALSE(host->pageLoaded());
    host->pageFinished("https://localhost:4443/sdk/course-a/index.html");
    EXPECT_FALSE(host->pageLoadTimerPending());
    clock.advance(14999ms);
    EXPECT_EQ(state.get().phase, ShellPhase::running);
    // If this call restarted the timer, the error would come only 14,999 ms later and the check
    // after the next millisecond would fail.
    host->pageFinished("https://localhost:4443/sdk/course-a/other.html");  // a later load restarts nothing
    clock.advance(1ms);
    EXPECT_EQ(state.get().phase, ShellPhase::error);
    EXPECT_EQ(state.get().errorMessage,
              "SDK loaded but did not respond within 15 seconds.\nCheck the JS console for errors.");
    EXPECT_TRUE(log.contains("AppShell [ERR] SDK TIMED OUT after 15s — no READY received"));
}

TEST_F(WebViewHostTest, ReadyCancelsTheTimersAndAReadyBeforeTheLoadStartsNoReadyTimer) {
    attachAndLaunch(test::sdkNamed("course-a"));
    // READY can arrive before the web view reports the load as finished; it already ends the 60 s
    // wait.
    host->onReady();
    EXPECT_TRUE(state.get().ready);
    EXPECT_FALSE(host->pageLoadTimerPending());
    host->pageFinished("https://localhost:4443/sdk/course-a/index.html");
    EXPECT_FALSE(host->readyTimerPending());
    // Longer than both limits together (60 s + 15 s), so a timer left running would show up as an
    // error.
    clock.advance(120s);
    EXPECT_EQ(state.get().phase, ShellPhase::running);
}

TEST_F(WebViewHostTest, ANewLaunchRestartsThePageLoadTimerAndCancelsTheReadyTimer) {
    attachAndLaunch(test::sdkNamed("course-a"));
    host->pageFinished("https://localhost:4443/sdk/course-a/index.html");
    EXPECT_TRUE(host->readyTimerPending());
    // The first page's 15 s timer has 5 s left at the second launch. If it survived, it would fail
    // the new page well before the 59 s check below.
    clock.advance(10s);
    host->launch(test::sdkNamed("course-b"));
    EXPECT_FALSE(host->readyTimerPending());
    EXPECT_FALSE(host->pageLoaded());
    // This is 69 s after the first launch but 59 s after the second, so the limit is measured from
    // the newer one.
    clock.advance(59s);
    EXPECT_EQ(state.get().phase, ShellPhase::running);
    clock.advance(1s);
    EXPECT_EQ(state.get().phase, ShellPhase::error);
}

TEST_F(WebViewHostTest, LoadErrors) {
    struct Case {
        const char* name;
        std::string url;
        // Absent when the frame is not known; the host then treats the error as one of the main
        // frame.
        std::optional<bool> mainFrame;
        const char* line;
        bool becomesError;
    };
    const Case cases[] = {
        {"main frame", "https://localhost:4443/sdk/course-a/index.html", true,
         "WebView error [main]: Could not connect (WebKitNetworkError 399) "
         "url=https://localhost:4443/sdk/course-a/index.html",
         true},
        {"unknown frame counts as main", "https://localhost:4443/x", std::nullopt, "WebView error [main]: ", true},
        {"sub-frame: logged only", "https://other.example/frame", false,
         "WebView error [iframe]: Could not connect (WebKitNetworkError 399) url=https://other.example/frame", false},
        {"about:blank: logged only", "about:blank", true, "WebView error [main]: ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        // The host and the state are shared by the cases, so an error phase left by one case must
        // not count for the next.
        state.set(ShellState{});
        attachAndLaunch(test::sdkNamed("course-a"));
        host->loadFailed(c.url, c.mainFrame, "Could not connect", "WebKitNetworkError 399");
        // The log is searched for a fragment, so the cases with a short line check only the frame
        // label.
        EXPECT_TRUE(log.contains(std::string("AppShell [ERR] ") + c.line));
        EXPECT_EQ(state.get().phase == ShellPhase::error, c.becomesError);
        if (c.becomesError) {
            EXPECT_EQ(state.get().errorMessage, "SDK failed to load.\nCould not connect");
            // A timer still running would later replace this message with the one about the 60
            // seconds.
            EXPECT_FALSE(host->pageLoadTimerPending());
        }
    }
}

TEST_F(WebViewHostTest, ConsoleLinesAndInspectionUrls) {
    test::LogCapture log;
    host->consoleMessage(ConsoleLevel::warning, "careful");
    host->consoleMessage(ConsoleLevel::error, "broken");
    host->consoleMessage(ConsoleLevel::log, "hello");
    // Levels other than warning and error, here log and tip, are written as debug lines.
    host->consoleMessage(ConsoleLevel::tip, "tip");
    EXPECT_TRUE(log.contains("AppShell [WRN] SDK: careful"));
    EXPECT_TRUE(log.contains("AppShell [ERR] SDK: broken"));
    EXPECT_TRUE(log.contains("AppShell [DBG] SDK: hello"));
    EXPECT_TRUE(log.contains("AppShell [DBG] SDK: tip"));

    struct Case {
        const char* url;
        NavigationDecision decision;
    };
    const Case cases[] = {{"CHROME://settings", NavigationDecision::cancel},
                          {"chrome-devtools://devtools/bundled/inspector.html", NavigationDecision::cancel},
                          {"DevTools://x", NavigationDecision::cancel},
                          {"edge://flags", NavigationDecision::cancel},
                          {"https://chrome.example/", NavigationDecision::allow},
                          {"", NavigationDecision::allow},
                          {"https://localhost:4443/sdk/a/index.html", NavigationDecision::allow}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(decideNavigation(c.url), c.decision);
    }
    EXPECT_TRUE(log.contains("AppShell [WRN] Blocked navigation to inspection URL: chrome://settings"));
}

TEST_F(WebViewHostTest, NavigateAndCloseLaunchFromTheConfiguration) {
    // The order matters: the first SDK is the one launched when a request names none or an unknown
    // one.
    services.configValue = GlobalConfig{{test::sdkNamed("course-a"), test::sdkNamed("course-b")}};
    host->attach(surface);
    struct Case {
        const char* name;
        Json request;
        std::optional<std::string> loaded;
    };
    const Case cases[] = {
        {"route and SDK", {{"route", "/lesson/3/"}, {"sdkId", "course-b"}},
         "https://localhost:4443/sdk/course-b//lesson/3.html"},
        {"unknown SDK: the first", {{"sdkId", "nope"}}, "https://localhost:4443/sdk/course-a/index.html"},
        {"route only: the first SDK", {{"route", "/quiz"}}, "https://localhost:4443/sdk/course-a//quiz.html"},
        {"neither: nothing", {{"other", 1}}, std::nullopt},
        {"null route: nothing", {{"route", nullptr}}, std::nullopt},
    };
    // The host stays attached, so a launch shows up at once as one recorded load, and a request
    // with nothing to act on leaves the list empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        surface->loads.clear();
        host->onNavigate(c.request);
        if (c.loaded) {
            ASSERT_EQ(surface->loads.size(), 1u);
            EXPECT_EQ(surface->loads[0], *c.loaded);
        } else {
            EXPECT_TRUE(surface->loads.empty());
        }
    }
    // A null route counts as absent, but a route of another type throws to the caller.
    EXPECT_THROW(host->onNavigate(Json{{"route", 5}}), std::exception);

    surface->loads.clear();
    // Closing launches the first SDK at its main page; the text passed along does not appear in
    // the URL.
    host->onClose("done");
    EXPECT_EQ(surface->loads, std::vector<std::string>{"https://localhost:4443/sdk/course-a/index.html"});

    // Without a configuration there is no SDK to pick, so both calls load nothing, even when the
    // request names an id.
    services.configValue.reset();
    surface->loads.clear();
    host->onClose(std::nullopt);
    host->onNavigate(Json{{"sdkId", "course-b"}});
    EXPECT_TRUE(surface->loads.empty());
}

TEST_F(WebViewHostTest, PageErrorsAreLoggedOnlyAndBackRequestsGoToThePage) {
    test::LogCapture log;
    host->attach(surface);
    host->onError("boom");
    EXPECT_TRUE(log.contains("AppShell [ERR] SDK error: boom"));
    // An error reported by the page itself does not take the screen to the error view, unlike a
    // failed main frame load.
    EXPECT_NE(state.get().phase, ShellPhase::error);

    host->backRequested();
    ASSERT_EQ(surface->scripts.size(), 1u);
    // The script tests for the function first, so a page that does not define it ignores the back
    // request.
    EXPECT_EQ(surface->scripts[0], "if(window.__appNavBackPressed) window.__appNavBackPressed();");
    EXPECT_TRUE(log.contains("AppShell [DBG] Back button: notifying JS"));
}

TEST_F(WebViewHostTest, TimersFiringAfterRemovalChangeNothing) {
    attachAndLaunch(test::sdkNamed("course-a"));
    // Changed after the launch, so the 60 s timer is already running. It comes due within the 61 s
    // below and must find the screen gone before it touches the state.
    mounted = false;
    clock.advance(61s);
    EXPECT_EQ(state.get().phase, ShellPhase::running);
}

TEST_F(WebViewHostTest, OnlyLaunchedSdkPagesAndDevelopmentServersAreTrusted) {
    services.servers = {{"course-b", "http://LOCALHOST:5173/app/"}, {"course-c", "https://dev.example/"}};
    attachAndLaunch(test::sdkNamed("course-a"));
    const std::string sdkPage = "https://localhost:4443/sdk/course-a/index.html";
    struct Case {
        const char* origin;
        std::string url;
        bool trusted;
    };
    const Case cases[] = {
        {"https://localhost:4443", sdkPage, true},
        {"https://localhost:4443", "https://localhost:4443/sdk/course-a/lesson/2.html#x", true},
        // Same origin, but not a page of the launched SDK.
        {"https://localhost:4443", "https://localhost:4443/__custom/home/learner/Downloads/page.html", false},
        {"https://localhost:4443", "https://localhost:4443/downloaded-files/page.html", false},
        {"https://localhost:4443", "https://localhost:4443/sdk/course-x/index.html", false},
        {"https://localhost:4443", "https://localhost:4443/sdk/course-ab/index.html", false},
        {"https://localhost:4443", "https://localhost:4443/sdk/course-a/..%2F..%2F__custom/x.html", false},
        {"https://localhost:4443", "https://localhost:4443/sdk/", false},
        // The reported origin must be the document's own.
        {"https://localhost:4443", "http://localhost:5173/app/", false},
        {"null", sdkPage, false},
        {"", sdkPage, false},
        {"http://localhost:4443", "http://localhost:4443/sdk/course-a/index.html", false},
        {"https://localhost:4444", "https://localhost:4444/sdk/course-a/index.html", false},
        {"https://127.0.0.1:4443", "https://127.0.0.1:4443/sdk/course-a/index.html", false},
        // Development servers are trusted by origin.
        {"http://localhost:5173", "http://localhost:5173/app/", true},
        {"https://dev.example", "https://dev.example/anything", true},
        {"https://dev.example:8443", "https://dev.example:8443/", false},
        {"https://evil.example", "https://evil.example/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.origin) + " " + c.url);
        EXPECT_EQ(host->isTrustedCaller(c.origin, c.url), c.trusted);
    }
    // The local origin is asked for at each check and not kept from the launch, so a page accepted
    // a moment ago is refused once the server has no port.
    services.port.reset();
    EXPECT_FALSE(host->isTrustedCaller("https://localhost:4443", sdkPage));
}

TEST(WebViewHostPolicy, OriginsAreSerialisedLikeLocationOrigin) {
    EXPECT_EQ(originOf("https://localhost:4443/sdk/a/index.html"), "https://localhost:4443");
    EXPECT_EQ(originOf("HTTPS://Example.COM:443/x"), "https://example.com");
    EXPECT_EQ(originOf("http://[::1]:8080/"), "http://[::1]:8080");
    EXPECT_EQ(originOf("file:///etc/passwd"), std::nullopt);
    EXPECT_EQ(originOf("not a url"), std::nullopt);
}

TEST_F(WebViewHostTest, AFailedFirstLaunchRelaunchesTheRestoredBundleOrShowsTheError) {
    struct Case {
        const char* name;
        // Brings about the failure on a page that was just launched, by reporting to the host, by
        // moving the clock, or both.
        std::function<void(WebViewHost&, VirtualClock&)> failure;
        std::string reason;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no READY within 15 s",
         [](WebViewHost& h, VirtualClock& c) {
             h.pageFinished("https://localhost:4443/sdk/course-a/index.html");
             c.advance(15s);
         },
         "it sent no READY within 15 s",
         "SDK loaded but did not respond within 15 seconds.\nCheck the JS console for errors."},
        {"main page failed to load",
         [](WebViewHost& h, VirtualClock&) { h.loadFailed("https://localhost:4443/x", true, "Not found", "HTTP 404"); },
         "its main page failed to load: Not found", "SDK failed to load.\nNot found"},
        {"page never loaded", [](WebViewHost&, VirtualClock& c) { c.advance(60s); },
         "its page did not finish loading within 60 s",
         "Page did not finish loading within 60 seconds.\nCheck that the dev server is running and reachable."},
    };
    // The host asks for a roll back in both rounds; the answer decides between a new launch and
    // the error view.
    for (const bool restores : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (restores ? ", restored" : ", nothing to restore"));
            services.rollbackReasons.clear();
            services.rollBackRestores = restores;
            state.set(ShellState{});
            surface->loads.clear();
            // A restored case leaves its relaunched page with a running 60 s timer; this launch
            // starts the count again, so the next case has its full time.
            attachAndLaunch(test::sdkNamed("course-a"));
            std::vector<ShellPhase> phases;
            // Records the phases in between, because an error shown briefly before the relaunch
            // would not be visible in the final state. It starts after the launch, so it sees only
            // what the failure causes.
            auto watch = state.observe([&](const ShellState& s) { phases.push_back(s.phase); });

            c.failure(*host, clock);

            // Asked exactly once per failure. The reason is worded for the service and differs
            // from the message shown on the screen.
            EXPECT_EQ(services.rollbackReasons, std::vector<std::string>{c.reason});
            if (restores) {
                EXPECT_EQ(surface->loads.size(), 2u) << "the restored bundle is launched again";
                EXPECT_EQ(std::count(phases.begin(), phases.end(), ShellPhase::error), 0) << "no error view between";
                EXPECT_EQ(state.get().phase, ShellPhase::running);
                // The restored bundle gets a page load limit of its own, so it can fail in turn.
                EXPECT_TRUE(host->pageLoadTimerPending());
            } else {
                EXPECT_EQ(state.get().phase, ShellPhase::error);
                EXPECT_EQ(state.get().errorMessage, c.message);
            }
        }
    }
}

// The host remembers which SDK it launched, as onReady carries no id, and confirms that launch
// with the service.
TEST_F(WebViewHostTest, ReadyEndsTheProbationOfTheLaunchedSdk) {
    attachAndLaunch(test::sdkNamed("course-a"));
    host->onReady();
    EXPECT_EQ(services.launchesConfirmed, std::vector<std::string>{"course-a"});
}

// A page whose web content process ends is loaded again where it was, behind
// the overlay; ending again within a minute fails it like a page that did not
// load (a new bundle on probation is rolled back), later it is reloaded again.
TEST_F(WebViewHostTest, AnEndedContentProcessReloadsThePageOnceAMinute) {
    const std::string lesson = "https://localhost:4443/sdk/course-a/lesson/2.html";
    struct Case {
        const char* name;
        // Time between the two ends. 59 s is still within the minute and 60 s is already outside
        // it.
        std::chrono::milliseconds sinceFirstEnd;
        bool restores;
        bool reloadsAgain;
    };
    const Case cases[] = {
        {"again at once, nothing to restore", 0ms, false, false},
        {"again within the minute, restored", 59s, true, false},
        {"again after the minute", 60s, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The host remembers when a content process last ended, so a host kept from the previous
        // case would take this case's first end for a repeated one.
        host = std::make_unique<WebViewHost>(state, services, [this] { return mounted; });
        services.rollbackReasons.clear();
        services.rollBackRestores = c.restores;
        state.set(ShellState{});
        surface->loads.clear();
        attachAndLaunch(test::sdkNamed("course-a"));
        // The lesson differs from the launched index.html, so the URL loaded later shows whether
        // the host returns to this page or to the start.
        host->pageFinished(lesson);
        host->onReady();
        state.update([](ShellState& s) { s.overlayDismissed = true; });

        test::LogCapture log;
        host->contentProcessEnded(lesson, "WebProcessCrashed");
        EXPECT_TRUE(log.contains("AppShell [ERR] WebView error [main]: The page's web content process ended "
                                 "(WebProcessCrashed) url=" + lesson));
        EXPECT_TRUE(log.contains("AppShell [WRN] Loading the page again after its web content process ended"));
        // The launch made the first load, the reload the second.
        ASSERT_EQ(surface->loads.size(), 2u);
        EXPECT_EQ(surface->loads.back(), lesson) << "the page where the learner was";
        EXPECT_EQ(state.get().phase, ShellPhase::running);
        EXPECT_FALSE(state.get().ready) << "the reloaded page sends READY again";
        EXPECT_FALSE(state.get().overlayDismissed) << "the overlay covers the reload";
        EXPECT_TRUE(host->pageLoadTimerPending());
        EXPECT_TRUE(services.rollbackReasons.empty());

        // The reloaded page recovers fully, yet the case at 59 s still fails: a READY in between
        // does not clear the memory of the first end. It also stops both timers, so moving the
        // clock by up to 60 s causes no timeout of its own.
        host->pageFinished(lesson);
        host->onReady();
        clock.advance(c.sinceFirstEnd);
        host->contentProcessEnded(lesson, "WebProcessExceededMemoryLimit");
        if (c.reloadsAgain) {
            EXPECT_EQ(surface->loads.size(), 3u);
            EXPECT_EQ(state.get().phase, ShellPhase::running);
            EXPECT_TRUE(services.rollbackReasons.empty());
            continue;
        }
        // Only the second end is reported to the service; the first was met with a reload alone.
        EXPECT_EQ(services.rollbackReasons,
                  std::vector<std::string>{"its web content process ended again within a minute"});
        if (c.restores) {
            EXPECT_EQ(surface->loads.size(), 3u) << "the restored bundle is launched";
            EXPECT_EQ(state.get().phase, ShellPhase::running);
        } else {
            EXPECT_EQ(surface->loads.size(), 2u);
            EXPECT_EQ(state.get().phase, ShellPhase::error);
            // The name of the cause, here WebProcessExceededMemoryLimit, is left out of the
            // message on the screen.
            EXPECT_EQ(state.get().errorMessage, "SDK failed to load.\nThe page's web content process ended");
        }
    }
}

TEST_F(WebViewHostTest, AnEndedContentProcessOfABlankPageOrARemovedScreenIsOnlyLogged) {
    for (const bool blank : {true, false}) {
        SCOPED_TRACE(blank ? "about:blank" : "screen removed");
        state.set(ShellState{});
        surface->loads.clear();
        attachAndLaunch(test::sdkNamed("course-a"));
        // Set after the launch, which needs a mounted screen to be a fair start for both cases; in
        // the second one the screen disappears before the process ends.
        mounted = blank;
        test::LogCapture log;
        host->contentProcessEnded(blank ? "about:blank" : "https://localhost:4443/sdk/course-a/index.html",
                                  "WebProcessCrashed");
        EXPECT_TRUE(log.contains("AppShell [ERR] WebView error [main]: The page's web content process ended"));
        // The only load is the launch's own, so nothing was reloaded.
        EXPECT_EQ(surface->loads.size(), 1u);
        EXPECT_EQ(state.get().phase, ShellPhase::running);
        mounted = true;
    }
}
