#include "app/shell/shell_screen_services.h"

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

    AppVariant::DevServers devServers() override { return AppVariant::instance().devServers(); }

    Observable<bool>& fileServerStarting() override { return FileServer::instance().starting(); }
    std::optional<std::string> sdkFileUrl(const std::string& directoryName, const std::string& path) override {
        return FileServer::instance().sdkFileUrl(directoryName, path);
    }
    std::optional<std::string> localOrigin() override { return FileServer::instance().baseUrl(); }
    GTlsCertificate* serverCertificate() override { return FileServer::instance().tlsCertificate(); }
};

}  // namespace

std::unique_ptr<ShellServices> makeApplicationShellServices() { return std::make_unique<ApplicationShellServices>(); }

}  // namespace brevina
