// WebViewHost: the part of the shell screen that owns the embedded web view's
// behaviour: which URL an SDK loads from, the 60 s page-load and 15 s ready
// time-outs, load errors, the reload after a web content process ends,
// console lines, the navigation policy, the bridge
// dispatcher made for each new web view, and the page's READY, ERROR,
// NAVIGATE and CLOSE messages. The web view itself (WebKit) reports to it
// through the event methods below; timers run on the Clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/bridge/bridge_dispatcher.h"
#include "app/config/global_config.h"
#include "app/runtime/async_scope.h"
#include "app/runtime/clock.h"
#include "app/runtime/json.h"
#include "app/runtime/observable.h"
#include "app/shell/shell_screen_services.h"
#include "app/shell/shell_screen_state.h"
#include "app/webview/web_view_surface.h"

namespace brevina {

class WebViewHost final : public WebViewEvents {
public:
    static constexpr Millis pageLoadTimeout{60000};
    static constexpr Millis readyTimeout{15000};
    // A page whose web content process ends is loaded again, unless the
    // last such reload was less than this long ago: then it fails as a page
    // that did not load.
    static constexpr Millis contentProcessReloadWindow{60000};

    WebViewHost(Observable<ShellState>& state, ShellServices& services, std::function<bool()> isMounted);
    ~WebViewHost() override;
    WebViewHost(const WebViewHost&) = delete;
    WebViewHost& operator=(const WebViewHost&) = delete;

    // Shows an SDK, optionally at a route; see web_view_host.cpp for the URL rules.
    void launch(const SdkDescriptor& sdk, std::optional<std::string> route = std::nullopt);

    // --- events of the web view ---
    // A new web view exists: a new dispatcher is made and registered; a pending URL loads.
    void attach(std::shared_ptr<WebViewSurface> surface);
    // The web view is gone (error phase, screen removed).
    void detach();
    void pageFinished(std::string_view url) override;
    void loadFailed(std::string_view url, std::optional<bool> mainFrame, std::string_view description,
                    std::string_view errorType) override;
    void consoleMessage(ConsoleLevel level, std::string_view text) override;
    void contentProcessEnded(std::string_view url, std::string_view why) override;
    // The user asked to go back (mouse back button, Alt+Left, app action).
    void backRequested();

    // --- the page's shell messages ---
    void onReady();
    void onError(const std::string& text);
    void onNavigate(const Json& request);
    void onClose(const std::optional<std::string>& reason);

    // Cancels both timers (the screen is being removed).
    void cancelTimers();

    // Whether a document origin may reach the bridge: the local server's, or a
    // configured development server's.
    bool isTrustedCaller(std::string_view origin, std::string_view documentUrl) const;

    // For tests and diagnostics.
    const std::optional<std::string>& pendingUrl() const { return m_pendingUrl; }
    bool pageLoaded() const { return m_pageLoaded; }
    bool pageLoadTimerPending() const { return m_pageLoadTimer.pending(); }
    bool readyTimerPending() const { return m_readyTimer.pending(); }
    BridgeDispatcher* dispatcher() const { return m_dispatcher.get(); }
    WebViewSurface* surface() const { return m_surface.get(); }
    const std::optional<std::string>& lastLoadedUrl() const { return m_lastLoadedUrl; }

private:
    void setState(const std::function<void(ShellState&)>& change);
    void fail(std::string message);
    // A launched SDK failed: a new bundle on probation is rolled back and the
    // restored bundle launched, without the error view; otherwise fail().
    void failOrRollBack(std::string message, std::string reason);
    [[nodiscard]] Task<void> rollBackOrFail(SdkDescriptor sdk, std::string message, std::string reason);
    void load(const std::string& url);
    // A page is about to load: not loaded, not ready, behind the overlay.
    void expectNewPage();
    // Loads `url` now, or when the web view exists.
    void loadOrKeep(const std::string& url);
    // Loads a page of the SDK's local bundle once the web view's caches can
    // hold no other bundle's files; unless another launch came meanwhile.
    [[nodiscard]] Task<void> loadFresh(SdkDescriptor sdk, std::string url, std::uint64_t launchNumber);
    void startPageLoadTimer();
    void startReadyTimer();
    BridgeReactions reactions();

    Observable<ShellState>& m_state;
    ShellServices& m_services;
    std::function<bool()> m_isMounted;

    std::shared_ptr<WebViewSurface> m_surface;
    // Shared with the surface's bridge handler, so a call in flight keeps the
    // dispatcher it started on alive.
    std::shared_ptr<BridgeDispatcher> m_dispatcher;
    std::optional<std::string> m_pendingUrl;
    std::optional<std::string> m_lastLoadedUrl;
    std::optional<SdkDescriptor> m_launched;
    std::set<std::string> m_launchedDirectories;  // every SDK directory launched from the local server
    std::uint64_t m_launchNumber = 0;  // counts launches, so a late load of an earlier one is dropped
    bool m_pageLoaded = false;
    Timer m_pageLoadTimer;
    Timer m_readyTimer;
    // When the page was last loaded again because its content process ended.
    std::optional<std::chrono::steady_clock::time_point> m_contentProcessReloadedAt;
    AsyncScope m_tasks;
    // Cleared in the destructor so reactions that outlive the host do nothing.
    std::shared_ptr<WebViewHost*> m_self;
};

}  // namespace brevina
