#include "app/shell/shell_screen_services.h"

#include <cstdlib>
#include <string_view>

#include "app/config/global_state_service.h"
#include "app/runtime/async_scope.h"
#include "app/sdk/sdk_manager.h"
#include "app/server/file_server.h"

namespace brevina {

namespace {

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

    bool startFromCache() override { return startFromCacheSetting(std::getenv("BREVINA_START_FROM_CACHE")); }
    Task<std::optional<GlobalConfig>> cachedConfig() override { return GlobalStateService::instance().cachedConfig(); }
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
    return text == "1" || text == "true" || text == "yes" || text == "on";
}

std::unique_ptr<ShellServices> makeApplicationShellServices() { return std::make_unique<ApplicationShellServices>(); }

}  // namespace brevina
