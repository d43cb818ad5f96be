// GlobalStateService: fetches, revalidates and caches the global configuration.
//
// init() loads the cached document from local storage, then asks the mirrors
// one after another (with "If-None-Match" when a cached document was loaded)
// until one answers 304 or gives a document that parses. The outcome is
// published through two observable values: the load state and the
// configuration in force. A fetched document is stored (namespace global,
// "global-config-doc" and "global-config-etag") only once it has parsed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/config/global_app_state.h"
#include "app/config/global_config.h"
#include "app/net/http_client.h"
#include "app/runtime/json.h"
#include "app/runtime/observable.h"
#include "app/runtime/task.h"
#include "app/storage/local_storage_service.h"

namespace brevina {

class GlobalStateService {
public:
    // Why the load failed when no mirror gave a configuration and none is cached.
    static constexpr const char* noConfigMessage = "No config available. Check your internet connection.";

    // The process-wide service: the storage service, the configured mirror
    // list and a client with 10 s connect and receive time-outs.
    static GlobalStateService& instance();

    GlobalStateService(LocalStorageService& storage, std::vector<std::string> mirrorUrls,
                       std::unique_ptr<HttpClient> client);
    GlobalStateService(const GlobalStateService&) = delete;
    GlobalStateService& operator=(const GlobalStateService&) = delete;

    // Loads the cached copy, then fetches from the mirrors; ends in running or
    // error. Never throws. Runs again on every call (the shell retries with it).
    [[nodiscard]] Task<void> init();

    // The configuration an earlier run stored, or absent (none stored, or a
    // damaged copy, which is logged). Changes nothing of the service's state.
    [[nodiscard]] Task<std::optional<GlobalConfig>> cachedConfig();

    Observable<GlobalAppState>& state() { return m_state; }
    Observable<std::optional<GlobalConfig>>& config() { return m_config; }
    // Why the last init ended in error.
    const std::optional<std::string>& errorMessage() const { return m_errorMessage; }
    // The entity tag of the document in local storage.
    const std::optional<std::string>& storedEtag() const { return m_storedEtag; }
    const std::vector<std::string>& mirrorUrls() const { return m_mirrorUrls; }

private:
    enum class MirrorOutcome { stop, tryNext };

    [[nodiscard]] Task<void> loadCachedCopy();
    [[nodiscard]] Task<void> fetchFromMirrors();
    [[nodiscard]] Task<MirrorOutcome> fetchFrom(std::string url);
    [[nodiscard]] Task<void> storeDocument(Json document, std::optional<std::string> etag);

    LocalStorageService& m_storage;
    std::vector<std::string> m_mirrorUrls;
    std::unique_ptr<HttpClient> m_client;

    Observable<GlobalAppState> m_state{GlobalAppState::loading};
    Observable<std::optional<GlobalConfig>> m_config;
    std::optional<std::string> m_errorMessage;
    std::optional<std::string> m_storedEtag;
    // Whether this init's cache load gave a configuration: only then is the
    // stored ETag sent, so a 304 never leaves the service without one.
    bool m_cachedDocumentLoaded = false;
};

}  // namespace brevina
