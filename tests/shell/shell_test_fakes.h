// Fakes for the shell screen and web view host tests: services with a
// configuration, an SDK manager and a file server under the test's control,
// a web view surface that records what it is asked to do, and a log capture.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/logging/logger.h"
#include "app/shell/shell_screen_services.h"
#include "app/webview/web_view_surface.h"

namespace brevina::test {

class FakeShellServices final : public ShellServices {
public:
    Observable<GlobalAppState> state{GlobalAppState::loading};
    std::optional<GlobalConfig> configValue;
    std::optional<std::string> errorMessage;
    AppVariant::DevServers servers;
    std::optional<int> port = 4443;
    Observable<bool> serverStarting{false};
    // ensureSdk's answer; absent: the call waits until `sdkResult` is set and resumed.
    bool sdkOk = true;
    std::vector<std::string> ensured;
    std::vector<std::vector<SdkDescriptor>> ensuredAll;
    int reloads = 0;
    std::function<void()> onReload;
    // The first launch of a new bundle: what was asked, and rollBack's answer.
    std::vector<std::string> launchesBegun;
    std::vector<std::string> launchesConfirmed;
    std::vector<std::string> rollbackReasons;
    bool rollBackRestores = false;
    // The SDKs whose local bundle a page was about to load from.
    std::vector<std::string> bundleLoadsPrepared;
    // The network monitor's value.
    Observable<bool> network{true};
    // Start from the cache.
    bool fromCache = false;
    std::optional<GlobalConfig> cached;
    std::vector<std::string> installed;

    Observable<GlobalAppState>& configState() override { return state; }
    std::optional<GlobalConfig> config() override { return configValue; }
    std::optional<std::string> configErrorMessage() override { return errorMessage; }
    Task<void> reloadConfig() override {
        ++reloads;
        if (onReload) onReload();
        co_return;
    }
    Task<bool> ensureSdk(SdkDescriptor sdk) override {
        ensured.push_back(sdk.id);
        co_return sdkOk;
    }
    void ensureAllInBackground(std::vector<SdkDescriptor> sdks) override { ensuredAll.push_back(std::move(sdks)); }
    Task<void> beginLaunch(SdkDescriptor sdk) override {
        launchesBegun.push_back(sdk.id);
        co_return;
    }
    Task<void> confirmLaunch(std::string sdkId) override {
        launchesConfirmed.push_back(std::move(sdkId));
        co_return;
    }
    Task<void> prepareBundleLoad(SdkDescriptor sdk) override {
        bundleLoadsPrepared.push_back(sdk.id);
        co_return;
    }
    Task<bool> rollBack(SdkDescriptor, std::string reason) override {
        rollbackReasons.push_back(std::move(reason));
        co_return rollBackRestores;
    }
    Observable<bool>& networkAvailable() override { return network; }
    bool startFromCache() override { return fromCache; }
    Task<std::optional<GlobalConfig>> cachedConfig() override { co_return cached; }
    Task<bool> sdkInstalled(SdkDescriptor sdk) override {
        co_return std::find(installed.begin(), installed.end(), sdk.id) != installed.end();
    }
    AppVariant::DevServers devServers() override { return servers; }
    Observable<bool>& fileServerStarting() override { return serverStarting; }
    std::optional<std::string> sdkFileUrl(const std::string& directory, const std::string& path) override {
        if (!port) return std::nullopt;
        return "https://localhost:" + std::to_string(*port) + "/sdk/" + directory + "/" + path;
    }
    std::optional<std::string> localOrigin() override {
        if (!port) return std::nullopt;
        return "https://localhost:" + std::to_string(*port);
    }
    GTlsCertificate* serverCertificate() override { return nullptr; }

    // Publishes a loaded configuration.
    void loaded(std::vector<SdkDescriptor> sdks) {
        configValue = GlobalConfig{std::move(sdks)};
        state.set(GlobalAppState::running);
    }
};

inline SdkDescriptor sdkNamed(std::string id, std::string cdn = "") {
    SdkDescriptor sdk;
    sdk.id = id;
    sdk.local_path = "static-sdk-assets/" + id;
    sdk.remote_path = id + ".zip";
    sdk.remote_cdn_url = std::move(cdn);
    return sdk;
}

class FakeSurface final : public WebViewSurface {
public:
    std::vector<std::string> loads;
    std::vector<std::string> scripts;
    BridgeCallHandler handler;
    CallerPolicy trusted;

    void loadUrl(const std::string& url) override { loads.push_back(url); }
    Task<void> evaluateScript(std::string script) override {
        scripts.push_back(std::move(script));
        co_return;
    }
    void setBridgeHandler(BridgeCallHandler h, CallerPolicy t) override {
        handler = std::move(h);
        trusted = std::move(t);
    }
};

// Collects the log lines written while it lives (the text after the level label).
class LogCapture {
public:
    LogCapture() {
        m_id = Logger::addListener([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogCapture() { Logger::removeListener(m_id); }
    bool contains(const std::string& fragment) const {
        for (const auto& line : lines)
            if (line.find(fragment) != std::string::npos) return true;
        return false;
    }
    int count(const std::string& fragment) const {
        int n = 0;
        for (const auto& line : lines)
            if (line.find(fragment) != std::string::npos) ++n;
        return n;
    }
    std::vector<std::string> lines;

private:
    int m_id = 0;
};

}  // namespace brevina::test
