// ShellScreen: the application's only page, as logic. It decides which SDK to
// show (boot), makes sure that SDK is on disk, and hands it to its web view
// host. Its state says which of the three layers (web view, loading overlay,
// error view) the GTK view draws; the view (ShellScreenView) observes it.
#pragma once

#include <memory>

#include "app/runtime/async_scope.h"
#include "app/runtime/clock.h"
#include "app/runtime/observable.h"
#include "app/runtime/task.h"
#include "app/shell/shell_screen_services.h"
#include "app/shell/shell_screen_state.h"
#include "app/shell/web_view_host.h"

namespace brevina {

class ShellScreen {
public:
    static constexpr Millis configWaitLimit{30000};
    // How long one wait for the network lasts before it looks again.
    static constexpr Millis networkWaitLimit{60000};
    // How long a launch waits for the local file server's start to end.
    static constexpr Millis fileServerWaitLimit{30000};

    explicit ShellScreen(std::unique_ptr<ShellServices> services);
    ~ShellScreen();
    ShellScreen(const ShellScreen&) = delete;
    ShellScreen& operator=(const ShellScreen&) = delete;

    Observable<ShellState>& state() { return m_state; }
    const ShellState& current() const { return m_state.get(); }
    bool mounted() const { return m_mounted; }
    WebViewHost& webViewHost() { return m_webViewHost; }
    ShellServices& services() { return *m_services; }

    // The screen was put into the view tree: starts the boot (not awaited).
    void mount();
    // The first frame has been drawn: the web view may now be created.
    void firstFrameDrawn();
    // The screen leaves the view tree: timers stop, the log files are flushed.
    void unmount();

    // The boot routine: wait for the configuration (at most 30 s), pick the
    // first SDK, have it on disk, launch it.
    [[nodiscard]] Task<void> boot();
    // "Try Again": reload the configuration, then boot (not awaited).
    void retry();
    // The loading overlay finished its exit animation.
    void overlayFinished();

private:
    void setState(const std::function<void(ShellState&)>& change);
    void fail(std::string message);
    [[nodiscard]] Task<void> waitForConfiguration();
    [[nodiscard]] Task<void> waitForFileServer();
    // With start from the cache on: launches the cached configuration's first
    // SDK when its bundle is on disk, and updates in the background. False
    // when there is nothing to start from (the boot then waits as usual).
    // Shows the cached bundle when there is one; `offline`: the update check
    // waits for the network to come back.
    [[nodiscard]] Task<bool> bootFromCache(bool offline);
    [[nodiscard]] Task<void> updateInBackground(bool offline);
    // Waits for the file server, then shows the SDK (see beginLaunch).
    [[nodiscard]] Task<void> launch(SdkDescriptor sdk);
    [[nodiscard]] Task<void> retryThenBoot();

    std::unique_ptr<ShellServices> m_services;
    Observable<ShellState> m_state;
    bool m_mounted = false;
    WebViewHost m_webViewHost;
    AsyncScope m_tasks;
};

}  // namespace brevina
