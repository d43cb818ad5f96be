#include "app/shell/shell_screen.h"

#include "app/config/global_state_service.h"
#include "app/logging/logger.h"
#include "app/runtime/observable_wait.h"
#include "app/shell/shell_messages.h"
#include "app/storage/log_file_sink.h"

namespace brevina {

ShellScreen::ShellScreen(std::unique_ptr<ShellServices> services)
    : m_services(std::move(services)), m_webViewHost(m_state, *m_services, [this] { return m_mounted; }) {}

ShellScreen::~ShellScreen() = default;

void ShellScreen::setState(const std::function<void(ShellState&)>& change) {
    if (!m_mounted) return;
    m_state.update(change);
}

void ShellScreen::fail(std::string message) {
    setState([&](ShellState& s) {
        s.phase = ShellPhase::error;
        s.errorMessage = std::move(message);
    });
}

void ShellScreen::mount() {
    if (m_mounted) return;
    m_mounted = true;
    m_tasks.spawn(boot(), "boot");
}

void ShellScreen::firstFrameDrawn() {
    setState([](ShellState& s) { s.webViewAllowed = true; });
}

void ShellScreen::unmount() {
    m_webViewHost.cancelTimers();
    m_mounted = false;
    spawn(LogFileSink::instance().flush(), "log flush");
}

Task<void> ShellScreen::waitForConfiguration() {
    co_await ObservableWait<GlobalAppState>(
        m_services->configState(), [](GlobalAppState state) { return state != GlobalAppState::loading; },
        configWaitLimit);
}

Task<void> ShellScreen::waitForFileServer() {
    co_await ObservableWait<bool>(m_services->fileServerStarting(), [](bool starting) { return !starting; },
                                  fileServerWaitLimit);
}

Task<void> ShellScreen::boot() {
    Logger::bootHeader(LogTag::appShell);
    setState([](ShellState& s) {
        s.phase = ShellPhase::loadingConfig;
        s.errorMessage.reset();
        s.ready = false;
        s.overlayDismissed = false;
    });

    // Without a network the mirrors can only time out: the cached bundle is
    // shown at once, or the error view.
    const bool offline = !m_services->networkAvailable().get();
    if (offline) Logger::info(LogTag::appShell, "No usable network: not waiting for the configuration mirrors");
    if ((m_services->startFromCache() || offline) && co_await bootFromCache(offline)) co_return;
    if (offline) {
        Logger::error(LogTag::appShell, "No usable network and no cached bundle to show");
        fail(GlobalStateService::noConfigMessage);
        co_return;
    }

    co_await waitForConfiguration();
    if (!m_mounted) co_return;

    const auto config = m_services->config();
    if (m_services->configState().get() == GlobalAppState::error || !config) {
        Logger::error(LogTag::appShell, "GlobalState failed or config is null");
        fail(m_services->configErrorMessage().value_or(shellMessage::configurationFailed));
        co_return;
    }

    std::vector<SdkDescriptor> sdks = config->sdks;
    const auto devServers = m_services->devServers();
    if (sdks.empty()) {
        for (const auto& [id, url] : devServers) {
            SdkDescriptor sdk;
            sdk.id = id;
            sdk.main_file = "index.html";
            sdk.local_path = "static-sdk-assets/" + id;
            sdk.remote_path = "";
            sdk.remote_cdn_url = url;
            sdks.push_back(std::move(sdk));
        }
    }
    if (sdks.empty()) {
        Logger::error(LogTag::appShell, "No SDKs in config");
        fail(shellMessage::noSdks);
        co_return;
    }

    const SdkDescriptor sdk = sdks.front();
    if (devServers.empty()) {
        setState([](ShellState& s) { s.phase = ShellPhase::downloadingSdks; });
        const bool ok = co_await m_services->ensureSdk(sdk);
        if (!m_mounted) co_return;
        if (!ok) {
            Logger::error(LogTag::appShell, "Failed to download SDK: " + sdk.id);
            fail(withArgument(shellMessage::downloadFailed, sdk.id));
            co_return;
        }
    }

    // The background check starts once the SDK counts as shown, so that it
    // never replaces the bundle under the page (a new one waits for the next start).
    co_await launch(sdk);
    if (m_mounted && !config->sdks.empty()) m_services->ensureAllInBackground(config->sdks);
}

Task<bool> ShellScreen::bootFromCache(bool offline) {
    if (!m_services->devServers().empty()) co_return false;
    const std::optional<GlobalConfig> cached = co_await m_services->cachedConfig();
    if (!m_mounted || !cached || cached->sdks.empty()) co_return false;
    const SdkDescriptor sdk = cached->sdks.front();
    if (!co_await m_services->sdkInstalled(sdk) || !m_mounted) co_return false;

    Logger::info(LogTag::appShell, "Starting from the cached bundle of " + sdk.id + "; updates go on in the background");
    // After the launch began: an update that arrives before the page loads
    // is staged for the next start, not swapped in under the starting page.
    co_await launch(sdk);
    m_tasks.spawn(updateInBackground(offline), "background update");
    co_return true;
}

Task<void> ShellScreen::updateInBackground(bool offline) {
    if (offline) {
        // The configuration load that ran without a network found nothing:
        // once the network is back (and that load is over), it runs again.
        while (m_mounted && !m_services->networkAvailable().get())
            co_await ObservableWait<bool>(m_services->networkAvailable(), [](bool up) { return up; }, networkWaitLimit);
        co_await waitForConfiguration();
        if (!m_mounted) co_return;
        Logger::info(LogTag::appShell, "The network is back: checking for updates");
        co_await m_services->reloadConfig();
    }
    co_await waitForConfiguration();
    const auto config = m_services->config();
    if (m_mounted && config && !config->sdks.empty()) m_services->ensureAllInBackground(config->sdks);
}

Task<void> ShellScreen::launch(SdkDescriptor sdk) {
    // The page comes from the local server, whose first start (which makes the
    // installation's TLS key) may still be under way when the bundle is ready;
    // launching then would fall back to the bundle's remote address.
    co_await waitForFileServer();
    if (!m_mounted) co_return;
    // A new bundle's first launch is recorded before it is shown, so that a
    // program that ends before READY rolls it back at the next start.
    co_await m_services->beginLaunch(sdk);
    if (!m_mounted) co_return;
    m_webViewHost.launch(sdk);
}

void ShellScreen::retry() {
    if (m_state.get().retrying) return;
    m_tasks.spawn(retryThenBoot(), "retry");
}

Task<void> ShellScreen::retryThenBoot() {
    setState([](ShellState& s) { s.retrying = true; });
    co_await m_services->reloadConfig();
    setState([](ShellState& s) { s.retrying = false; });
    if (!m_mounted) co_return;
    co_await boot();
}

void ShellScreen::overlayFinished() {
    setState([](ShellState& s) { s.overlayDismissed = true; });
}

}  // namespace brevina
