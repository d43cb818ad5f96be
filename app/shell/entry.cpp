#include "app/shell/entry.h"

#include "app/config/app_variant.h"
#include "app/config/global_state_service.h"
#include "app/locale/translation.h"
#include "app/logging/logger.h"
#include "app/media/stream_route.h"
#include "app/net/url_origin.h"
#include "app/runtime/when_all.h"
#include "app/sdk/sdk_manager.h"
#include "app/server/file_server.h"
#include "app/shell/renderer_choice.h"
#include "app/shell/shell_screen_app.h"
#include "app/storage/crypto_service.h"
#include "app/storage/local_storage_service.h"
#include "app/storage/log_file_sink.h"

namespace brevina {

namespace {

// The file server's start yields its port; the join only needs it to finish.
// Its "/stream/" route decrypts media for the page's players.
Task<void> startFileServer() {
    FileServer::instance().setStreamRoute(serveStreamRoute);
    co_await FileServer::instance().start();
}

// The pages of configured development servers may read the file routes too.
Task<void> loadAppVariant() {
    co_await AppVariant::instance().load();
    std::vector<std::string> origins;
    for (const auto& [id, url] : AppVariant::instance().devServers())
        if (auto origin = originOf(url)) origins.push_back(*origin);
    FileServer::instance().setDevelopmentOrigins(std::move(origins));
}

// Nothing checks an SDK before the interrupted changes are finished: the
// configuration, whose arrival starts the checks, loads afterwards.
Task<void> finishSdkChangesThenLoad() {
    co_await SdkManager::instance().removeInterruptedInstalls();
    std::vector<Task<void>> loads;
    loads.push_back(loadAppVariant());
    loads.push_back(GlobalStateService::instance().init());
    co_await whenAll(std::move(loads));
}

// Which catalogue the window's texts come from, for support.
void logTextLanguage() {
    const std::string language = translationLanguage();
    const auto directory = catalogueDirectory();
    if (language.empty())
        Logger::info(LogTag::appShell, "Shell texts in English (no catalogue for the locale's languages)");
    else
        Logger::info(LogTag::appShell,
                     "Shell texts in " + language + " from " + (directory ? directory->string() : std::string("?")));
}

}  // namespace

Task<void> appMain(std::function<void()> showRootView) {
    co_await CryptoService::instance().init();
    co_await LogFileSink::instance().init();
    // Made before the window existed, when there was no log file yet.
    if (const auto renderer = rendererDecision()) Logger::info(LogTag::appShell, renderer->logLine);
    logTextLanguage();
    if (showRootView) showRootView();
    co_await LocalStorageService::instance().init();
    SdkManager::instance().logTrustMode();
    // A swapped SDK directory is never answered from the server's memory of the bundle before.
    SdkManager::instance().setSwapListener(
        [](const std::filesystem::path& directory) { FileServer::instance().noteBundleSwapped(directory); });

    // Each runs until its first wait when it is started, in this order; the
    // join waits for all of them even when one fails. The server's start is
    // under way before the SDK changes a kill interrupted are finished, so a
    // screen that shows the cached SDK meanwhile waits for the server.
    std::vector<Task<void>> startUp;
    startUp.push_back(startFileServer());
    startUp.push_back(finishSdkChangesThenLoad());
    co_await whenAll(std::move(startUp));
}

Task<void> appMain(GtkWindow* window) {
    return appMain([window] { ShellApp::show(window, makeApplicationShellServices()); });
}

}  // namespace brevina
