// What the shell screen and its web view host need from the rest of the
// application: the global configuration, the SDK manager, the app variant and
// the file server. The production implementation forwards to the process-wide
// services; tests hand in fakes so the boot and launch logic run without a
// network, a server or a window.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/config/app_variant.h"
#include "app/config/global_app_state.h"
#include "app/config/global_config.h"
#include "app/runtime/observable.h"
#include "app/runtime/task.h"

typedef struct _GTlsCertificate GTlsCertificate;

namespace brevina {

class ShellServices {
public:
    virtual ~ShellServices() = default;

    // Global configuration.
    virtual Observable<GlobalAppState>& configState() = 0;
    virtual std::optional<GlobalConfig> config() = 0;
    virtual std::optional<std::string> configErrorMessage() = 0;
    // Runs the configuration load again (the retry); never throws.
    [[nodiscard]] virtual Task<void> reloadConfig() = 0;

    // SDK manager.
    [[nodiscard]] virtual Task<bool> ensureSdk(SdkDescriptor sdk) = 0;
    // Brings every SDK up to date without being waited for.
    virtual void ensureAllInBackground(std::vector<SdkDescriptor> sdks) = 0;
    // The first launch of a newly installed bundle: before it is shown, when
    // its page sent READY, and when it failed (true: the previous bundle is
    // back in place and may be launched). None of them throws.
    [[nodiscard]] virtual Task<void> beginLaunch(SdkDescriptor sdk) = 0;
    [[nodiscard]] virtual Task<void> confirmLaunch(std::string sdkId) = 0;
    [[nodiscard]] virtual Task<bool> rollBack(SdkDescriptor sdk, std::string reason) = 0;
    // Before a page of the SDK's local bundle loads: when the web view may
    // hold files of another bundle of the SDK (the live bundle is not the one
    // whose files it loaded last, in this run or an earlier one), its caches
    // are emptied first. Never throws.
    [[nodiscard]] virtual Task<void> prepareBundleLoad(SdkDescriptor sdk) = 0;

    // Whether the machine has a usable network (GLib's network monitor; true
    // while any configuration mirror is on this machine): without one the
    // boot does not wait for the mirrors.
    virtual Observable<bool>& networkAvailable() = 0;

    // Starting from the cache: whether it is on, the configuration an earlier
    // run stored, and whether an SDK's main file is on disk.
    virtual bool startFromCache() = 0;
    [[nodiscard]] virtual Task<std::optional<GlobalConfig>> cachedConfig() = 0;
    [[nodiscard]] virtual Task<bool> sdkInstalled(SdkDescriptor sdk) = 0;

    // App variant.
    virtual AppVariant::DevServers devServers() = 0;

    // File server: true while its start is under way.
    virtual Observable<bool>& fileServerStarting() = 0;
    // "https://localhost:" + port + "/sdk/" + directory + "/" + path,
    // or absent while the server has no port.
    virtual std::optional<std::string> sdkFileUrl(const std::string& directoryName, const std::string& path) = 0;
    // "https://localhost:" + port, or absent while the server has no port.
    virtual std::optional<std::string> localOrigin() = 0;
    // The installation's own server certificate, when the server has one.
    virtual GTlsCertificate* serverCertificate() = 0;
};

// The services of the running application.
std::unique_ptr<ShellServices> makeApplicationShellServices();

// The run-time setting BREVINA_START_FROM_CACHE ("1", "true", "yes" or "on"
// turn it on, any other text off); unset or empty: the build setting.
bool startFromCacheSetting(const char* value);

}  // namespace brevina
