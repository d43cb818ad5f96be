/*
 * Answers the shell's questions and requests by handing them to process-wide services. The
 * implementing class has no fields, so the state lives in those services and two instances behave
 * alike. Two methods decide something themselves: the one that empties the web view's caches
 * before a bundle loads, and the one that picks which network state to report. Starting from the
 * cache is settled by an environment variable over a build default.
 */
#include "app/shell/shell_screen_services.h"

#include <cstdlib>
#include <string_view>

#include "app/config/global_state_service.h"
#include "app/logging/logger.h"
#include "app/net/local_proxy_bypass.h"
#include "app/net/url_origin.h"
#include "app/platform/network_reachability.h"
#include "app/runtime/async_scope.h"
#include "app/sdk/sdk_manager.h"
#include "app/server/file_server.h"
#include "app/storage/local_storage_service.h"
#include "app/webview/web_cache_reset.h"

namespace brevina {

namespace {

// True as soon as one address has a loopback host; an empty list gives false.
bool anyLoopbackMirror(const std::vector<std::string>& urls) {
    for (const std::string& url : urls)
        if (isLoopbackHost(hostOfUrl(url))) return true;
    return false;
}

class ApplicationShellServices final : public ShellServices {
public:
    Observable<GlobalAppState>& configState() override { return GlobalStateService::instance().state(); }
    std::optional<GlobalConfig> config() override { return GlobalStateService::instance().config().get(); }
    std::optional<std::string> configErrorMessage() override { return GlobalStateService::instance().errorMessage(); }
    Task<void> reloadConfig() override { return GlobalStateService::instance().init(); }

    Task<bool> ensureSdk(SdkDescriptor sdk) override { return SdkManager::instance().ensureSdk(std::move(sdk)); }
    void ensureAllInBackground(std::vector<SdkDescriptor> sdks) override {
        spawn(SdkManager::instance().ensureAll(std::move(sdks)), "ensure all SDKs");
    }
    Task<void> beginLaunch(SdkDescriptor sdk) override { return SdkManager::instance().beginLaunch(std::move(sdk)); }
    Task<void> confirmLaunch(std::string sdkId) override {
        return SdkManager::instance().confirmLaunch(std::move(sdkId));
    }
    Task<bool> rollBack(SdkDescriptor sdk, std::string reason) override {
        return SdkManager::instance().rollBack(std::move(sdk), std::move(reason));
    }

    // `sdk` is taken by value so that the coroutine's own frame holds it across the waits below.
    Task<void> prepareBundleLoad(SdkDescriptor sdk) override {
        SdkManager& manager = SdkManager::instance();
        const std::optional<std::string> identity = co_await manager.bundleNotYetLoaded(sdk);
        // No identity means the caches hold nothing that must go, so they are kept and nothing is
        // recorded.
        if (!identity) co_return;
        try {
            co_await clearWebViewCaches();
        } catch (const std::exception& error) {
            Logger::error(LogTag::appShell, "Could not empty the web view's caches", error);
            co_return;  // nothing recorded: the next load tries again
        }
        Logger::info(LogTag::appShell, "Emptied the web view's caches before loading the bundle of " + sdk.id +
                                           " that it has not loaded before");
        // Recorded only after the caches were emptied, and with the identity read before the wait,
        // so a failed attempt or a bundle swapped in meanwhile is not marked as loaded. `sdk` is
        // moved from here, after the log line has read its id.
        co_await manager.noteBundleLoaded(std::move(sdk), *identity);
    }

    Observable<bool>& networkAvailable() override {
        // A mirror on this machine answers without any network.
        static Observable<bool> always{true};
        // Worked out at the first call and kept for the life of the process, so mirrors changed
        // later do not alter the choice.
        static const bool local = anyLoopbackMirror(GlobalStateService::instance().mirrorUrls());
        return local ? always : NetworkReachability::instance().available();
    }

    bool startFromCache() override { return startFromCacheSetting(std::getenv("BREVINA_START_FROM_CACHE")); }
    Task<std::optional<GlobalConfig>> cachedConfig() override {
        // The screen boots while the start sequence still opens the storage.
        co_await LocalStorageService::instance().init();
        co_return co_await GlobalStateService::instance().cachedConfig();
    }
    Task<bool> sdkInstalled(SdkDescriptor sdk) override { return SdkManager::instance().isInstalled(std::move(sdk)); }

    AppVariant::DevServers devServers() override { return AppVariant::instance().devServers(); }

    Observable<bool>& fileServerStarting() override { return FileServer::instance().starting(); }
    std::optional<std::string> sdkFileUrl(const std::string& directoryName, const std::string& path) override {
        return FileServer::instance().sdkFileUrl(directoryName, path);
    }
    std::optional<std::string> localOrigin() override { return FileServer::instance().baseUrl(); }
    GTlsCertificate* serverCertificate() override { return FileServer::instance().tlsCertificate(); }
};

}  // namespace

bool startFromCacheSetting(const char* value) {
    if (!value || !*value) return BREVINA_START_FROM_CACHE_DEFAULT != 0;
    const std::string_view text(value);
    // The match is exact: "TRUE" or "1 " turns the setting off, whatever the build default.
    return text == "1" || text == "true" || text == "yes" || text == "on";
}

std::unique_ptr<ShellServices> makeApplicationShellServices() { return std::make_unique<ApplicationShellServices>(); }

}  // namespace brevina
