/*
 * Drives a launched page from its address to READY. A launch chooses the URL, resets the state
 * and, for a local bundle, waits for the caches to be prepared before loading; with no surface
 * attached the URL is kept until one is. A page-load timer covers the load, then a ready timer the
 * wait for READY. A failed load, an expired timer or a web process that keeps ending leads to one
 * path: ask for a rollback, then launch again or show the error. Messages from the page come back
 * through the bridge and can start another launch.
 */
#include "app/shell/web_view_host.h"

#include <algorithm>

#include "app/logging/logger.h"
#include "app/shell/shell_messages.h"
#include "app/webview/web_view_policy.h"

namespace brevina {

namespace {

constexpr std::string_view aboutBlank = "about:blank";
constexpr const char* backScript = "if(window.__appNavBackPressed) window.__appNavBackPressed();";

// The line of a page or frame that failed (or whose process ended).
void logWebViewError(bool mainFrame, std::string_view description, std::string_view errorType, std::string_view url) {
    Logger::error(LogTag::appShell, "WebView error " + std::string(mainFrame ? "[main]" : "[iframe]") + ": " +
                                        std::string(description) + " (" + std::string(errorType) +
                                        ") url=" + std::string(url));
}

// A member of a NAVIGATE request that must be a string when present.
std::optional<std::string> optionalString(const Json& request, const char* key) {
    // A request that is not an object, a missing member and null all give no value; {"route": 5}
    // throws.
    if (!request.is_object()) return std::nullopt;
    auto it = request.find(key);
    if (it == request.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not a string");
    return it->get<std::string>();
}

}  // namespace

// m_self is a shared cell with a pointer to this host. Callbacks hold it weakly and check the
// pointer too, so after destruction they do nothing instead of touching a dead host.
WebViewHost::WebViewHost(Observable<ShellState>& state, ShellServices& services, std::function<bool()> isMounted)
    : m_state(state), m_services(services), m_isMounted(std::move(isMounted)),
      m_self(std::make_shared<WebViewHost*>(this)) {}

WebViewHost::~WebViewHost() {
    *m_self = nullptr;
    detach();
}

void WebViewHost::setState(const std::function<void(ShellState&)>& change) {
    if (!m_isMounted()) return;
    m_state.update(change);
}

void WebViewHost::fail(std::string message) {
    setState([&](ShellState& s) {
        s.phase = ShellPhase::error;
        s.errorMessage = std::move(message);
    });
}

// ---- launch ----------------------------------------------------------------

void WebViewHost::launch(const SdkDescriptor& sdk, std::optional<std::string> route) {
    const bool hasRoute = route && !route->empty();
    std::string url;
    bool fromLocalBundle = false;

    std::optional<std::string> devServer;
    for (const auto& [id, serverUrl] : m_services.devServers())
        if (id == sdk.id) {
            devServer = serverUrl;
            break;
        }

    // A development server wins over the bundle, and the bundle over the CDN address. With none of
    // them the launch ends in the error view, and m_launched and the launch number stay as they
    // were.
    if (devServer) {
        // A development server gets the route appended as it is.
        url = *devServer;
        if (hasRoute) url += *route;
    } else {
        const std::string directory = sdk.directoryName();
        if (auto local = m_services.sdkFileUrl(directory, sdk.main_file)) {
            url = *local;
            // Remembered for isTrustedCaller, which lets pages under this directory reach the
            // bridge.
            m_launchedDirectories.insert(directory);
            fromLocalBundle = true;
        } else if (!sdk.remote_cdn_url.empty()) {
            url = sdk.remote_cdn_url;
        } else {
            Logger::error(LogTag::appShell, "No URL for SDK " + sdk.id);
            fail(withArgument(shellMessage::sdkUnavailable, sdk.id));
            return;
        }
        // "/lesson/3/" loads "<dir>//lesson/3.html": the route keeps its own
        // leading slash after the one the URL builder adds; the server skips
        // the empty segment.
        if (hasRoute && route->front() == '/') {
            std::string path = *route;
            if (path.back() == '/') path.pop_back();
            if (auto candidate = m_services.sdkFileUrl(directory, path + ".html")) url = *candidate;
        }
    }

    m_launched = sdk;
    expectNewPage();

    // A launch that loads at once takes a new number too, so an older bundle load still waiting is
    // dropped.
    const std::uint64_t launchNumber = ++m_launchNumber;
    if (fromLocalBundle) {
        m_tasks.spawn(loadFresh(sdk, std::move(url), launchNumber), "fresh bundle load");
        return;
    }
    loadOrKeep(url);
}

// Resets what belongs to the previous page in one update, so the overlay covers the new one. After
// an error, the running phase lets the view attach a surface again, and that may happen before or
// after the URL reaches loadOrKeep, which handles both orders.
void WebViewHost::expectNewPage() {
    m_pageLoaded = false;
    setState([](ShellState& s) {
        s.ready = false;
        s.overlayDismissed = false;
        s.phase = ShellPhase::running;
    });
}

Task<void> WebViewHost::loadFresh(SdkDescriptor sdk, std::string url, std::uint64_t launchNumber) {
    co_await m_services.prepareBundleLoad(std::move(sdk));
    // Launch 1 may still be waiting when a NAVIGATE starts launch 2: it then finds 1 != 2 and does
    // not load over the newer page.
    if (launchNumber != m_launchNumber || !m_isMounted()) co_return;
    loadOrKeep(url);
}

void WebViewHost::loadOrKeep(const std::string& url) {
    if (m_surface) {
        load(url);
        startPageLoadTimer();
    } else {
        // Replaces an earlier kept URL. attach() loads it and starts the timer then, so time
        // without a surface does not count.
        m_pendingUrl = url;
    }
}

void WebViewHost::load(const std::string& url) {
    m_lastLoadedUrl = url;
    m_surface->loadUrl(url);
}

// ---- timers ------------------------------------------------------------------

void WebViewHost::startPageLoadTimer() {
    // The ready timer is stopped too: the new page's wait for READY begins only when it has
    // finished loading.
    m_pageLoadTimer.cancel();
    m_readyTimer.cancel();
    m_pageLoadTimer = Timer(pageLoadTimeout, [this] {
        if (m_pageLoaded || m_state.get().ready || !m_isMounted()) return;
        Logger::error(LogTag::appShell, "PAGE LOAD TIMED OUT after 60s");
        failOrRollBack(shellMessage::pageLoadTimedOut, "its page did not finish loading within 60 s");
    });
}

void WebViewHost::startReadyTimer() {
    m_readyTimer.cancel();
    m_readyTimer = Timer(readyTimeout, [this] {
        if (m_state.get().ready || !m_isMounted()) return;
        Logger::error(LogTag::appShell, "SDK TIMED OUT after 15s — no READY received");
        failOrRollBack(shellMessage::readyTimedOut, "it sent no READY within 15 s");
    });
}

void WebViewHost::cancelTimers() {
    m_pageLoadTimer.cancel();
    m_readyTimer.cancel();
}

// ---- events of the web view ----------------------------------------------------

void WebViewHost::attach(std::shared_ptr<WebViewSurface> surface) {
    detach();
    m_surface = std::move(surface);
    m_dispatcher = std::make_shared<BridgeDispatcher>(m_surface, reactions());

    // Held weakly, so the handler does not keep the dispatcher alive after detach(); a call that
    // comes later is refused with an exception.
    std::weak_ptr<BridgeDispatcher> weakDispatcher = m_dispatcher;
    auto call = [weakDispatcher](std::vector<Json> arguments) -> Task<std::optional<Json>> {
        auto dispatcher = weakDispatcher.lock();
        if (!dispatcher) throw std::runtime_error("the web view has been replaced");
        co_return co_await dispatcher->handleCall(std::move(arguments));
    };
    std::weak_ptr<WebViewHost*> self = m_self;
    auto trusted = [self](std::string_view origin, std::string_view documentUrl) {
        auto host = self.lock();
        return host && *host && (*host)->isTrustedCaller(origin, documentUrl);
    };
    m_surface->setBridgeHandler(std::move(call), std::move(trusted));

    if (m_pendingUrl) {
        // Taken out before loading, so a later surface does not load it again.
        std::string url = std::exchange(m_pendingUrl, std::nullopt).value();
        load(url);
        startPageLoadTimer();
    }
}

void WebViewHost::detach() {
    // The view may still hold the surface, so its handlers are emptied before this pointer is
    // dropped. Timers and a kept URL stay as they are.
    if (m_surface) m_surface->setBridgeHandler({}, {});
    m_surface.reset();
    m_dispatcher.reset();
}

void WebViewHost::pageFinished(std::string_view url) {
    if (url == aboutBlank) return;
    m_pageLoadTimer.cancel();
    // A second finish of the same page must not restart the wait for READY.
    if (m_pageLoaded || !m_isMounted()) return;
    m_pageLoaded = true;
    // READY may come before the load finishes; there is nothing left to wait for then.
    if (!m_state.get().ready) startReadyTimer();
}

void WebViewHost::loadFailed(std::string_view url, std::optional<bool> mainFrame, std::string_view description,
                             std::string_view errorType) {
    // A failure that does not say which frame it hit counts as the main page's. One in an inner
    // frame is logged and changes nothing else.
    const bool isMain = mainFrame.value_or(true);
    logWebViewError(isMain, description, errorType, url);
    if (!isMain || url == aboutBlank || !m_isMounted()) return;
    cancelTimers();
    failOrRollBack(withArgument(shellMessage::pageFailed, std::string(description)),
                   "its main page failed to load: " + std::string(description));
}

// A web content process ends through no fault of the page as a rule (a
// WebKit crash, the system's memory running low): the page is loaded again,
// where it was, behind the loading overlay, and the learner goes on. A page
// whose process ends again within the reload window fails like a page that
// did not load (a new bundle on probation is rolled back), so a page that
// ends its process every time is not reloaded forever.
void WebViewHost::contentProcessEnded(std::string_view url, std::string_view why) {
    constexpr std::string_view description = "The page's web content process ended";
    logWebViewError(true, description, why, url);
    if (url == aboutBlank || !m_isMounted() || !m_surface) return;
    cancelTimers();
    const std::optional<std::string> page = url.empty() ? m_lastLoadedUrl : std::optional<std::string>(url);
    const auto now = Clock::current().monotonicNow();
    // With a window of 60 s and a reload at 100 s, an end at 130 s fails the page (30 < 60) and
    // one at 200 s reloads it again (100 >= 60).
    if (page && (!m_contentProcessReloadedAt || now - *m_contentProcessReloadedAt >= contentProcessReloadWindow)) {
        Logger::warn(LogTag::appShell, "Loading the page again after its web content process ended");
        m_contentProcessReloadedAt = now;
        expectNewPage();
        loadOrKeep(*page);
        return;
    }
    failOrRollBack(withArgument(shellMessage::pageFailed, std::string(description)),
                   page ? "its web content process ended again within a minute" : "its web content process ended");
}

void WebViewHost::consoleMessage(ConsoleLevel level, std::string_view text) {
    const std::string line = "SDK: " + std::string(text);
    switch (level) {
        case ConsoleLevel::warning: Logger::warn(LogTag::appShell, line); break;
        case ConsoleLevel::error: Logger::error(LogTag::appShell, line); break;
        default: Logger::debug(LogTag::appShell, line); break;
    }
}

void WebViewHost::backRequested() {
    if (!m_surface) return;
    Logger::debug(LogTag::appShell, "Back button: notifying JS");
    m_tasks.spawn(m_surface->evaluateScript(backScript), "back request");
}

// A page of the local server reaches the bridge only when it lies under the
// directory of an SDK this host launched: a file route's document (a
// download, any HTML on disk) is of the same origin but never trusted. A page
// of a development server (or of an SDK's CDN address) is trusted by origin.
bool WebViewHost::isTrustedCaller(std::string_view origin, std::string_view documentUrl) const {
    // The document must have the origin the caller reports; a URL without an origin matches
    // nothing.
    if (originOf(documentUrl) != std::optional<std::string>(origin)) return false;
    // The answer for the local origin is final here: it does not go on to the list of development
    // servers, so only a launched directory opens the bridge to it.
    if (auto local = m_services.localOrigin(); local && origin == *local) {
        return std::any_of(m_launchedDirectories.begin(), m_launchedDirectories.end(),
                           [&](const std::string& directory) { return isUnderSdkDirectory(documentUrl, directory); });
    }
    std::vector<std::string> trusted;
    for (const auto& [id, url] : m_services.devServers())
        if (auto devOrigin = originOf(url)) trusted.push_back(*devOrigin);
    return isOriginIn(origin, trusted);
}

// ---- the page's shell messages ---------------------------------------------------

BridgeReactions WebViewHost::reactions() {
    std::weak_ptr<WebViewHost*> self = m_self;
    auto with = [self](auto&& action) {
        auto host = self.lock();
        if (host && *host) action(**host);
    };
    BridgeReactions r;
    r.ready = [with] { with([](WebViewHost& h) { h.onReady(); }); };
    r.error = [with](std::string text) { with([&](WebViewHost& h) { h.onError(text); }); };
    r.navigate = [with](Json request) { with([&](WebViewHost& h) { h.onNavigate(request); }); };
    r.close = [with](std::optional<std::string> reason) { with([&](WebViewHost& h) { h.onClose(reason); }); };
    return r;
}

void WebViewHost::onReady() {
    cancelTimers();
    setState([](ShellState& s) { s.ready = true; });
    // Confirms the SDK of the latest launch, without holding up the page for the answer.
    if (m_launched) m_tasks.spawn(m_services.confirmLaunch(m_launched->id), "confirm launch");
}

void WebViewHost::failOrRollBack(std::string message, std::string reason) {
    // Without a launched SDK there is nothing to roll back. Otherwise the SDK is copied into the
    // task, so a later launch does not change which one is rolled back.
    if (!m_launched) return fail(std::move(message));
    m_tasks.spawn(rollBackOrFail(*m_launched, std::move(message), std::move(reason)), "rollback");
}

Task<void> WebViewHost::rollBackOrFail(SdkDescriptor sdk, std::string message, std::string reason) {
    const bool restored = co_await m_services.rollBack(sdk, std::move(reason));
    if (!m_isMounted()) co_return;
    // Launched without a route, so the restored bundle starts from its main address. If that fails
    // as well the path leads back here, and it ends once rollBack answers false.
    if (restored)
        launch(sdk);
    else
        fail(std::move(message));
}

void WebViewHost::onError(const std::string& text) { Logger::error(LogTag::appShell, "SDK error", text); }

void WebViewHost::onNavigate(const Json& request) {
    // Both members are read before anything happens, so a wrong type leaves the current page
    // alone.
    const auto route = optionalString(request, "route");
    const auto sdkId = optionalString(request, "sdkId");
    if (!route && !sdkId) return;
    const auto config = m_services.config();
    if (!config) return;
    std::optional<SdkDescriptor> sdk;
    if (sdkId) sdk = config->findSdk(*sdkId);
    // An unknown or absent sdkId falls back to the first configured SDK and keeps the route.
    if (!sdk && !config->sdks.empty()) sdk = config->sdks.front();
    if (!sdk) return;
    launch(*sdk, route);
}

// Closing goes to the first configured SDK, without a route; the reason is not used. With no
// configuration, or no SDK in it, the page stays.
void WebViewHost::onClose(const std::optional<std::string>&) {
    const auto config = m_services.config();
    if (!config || config->sdks.empty()) return;
    launch(config->sdks.front());
}

}  // namespace brevina
