// SdkManager: keeps each SDK's unpacked bundle present and current.
//
// ensureSdk asks the mirror for the archive's ETag with HEAD and downloads and
// unpacks the archive only when the tag differs from the one stored at the
// last unpack ("sdk-etag-" + id, namespace global) or the main file is
// missing. The archive streams to a temporary file and is unpacked off the
// loop into a staging directory beside the SDK directory, which replaces the
// SDK directory only when every entry was written: a failed download or
// unpack leaves the previous copy serving.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/config/global_config.h"
#include "app/net/http_client.h"
#include "app/runtime/observable.h"
#include "app/runtime/task.h"
#include "app/sdk/sdk_status.h"
#include "app/storage/local_storage_service.h"

namespace brevina {

class SdkManager {
public:
    using StatusMap = std::map<std::string, SdkStatus>;

    // The process-wide manager: the storage service and a client with a 30 s
    // connect and a 120 s receive time-out.
    static SdkManager& instance();

    SdkManager(LocalStorageService& storage, std::unique_ptr<HttpClient> client);
    SdkManager(const SdkManager&) = delete;
    SdkManager& operator=(const SdkManager&) = delete;

    // True when a usable copy of the SDK is on disk afterwards. Never throws.
    [[nodiscard]] Task<bool> ensureSdk(SdkDescriptor sdk);
    // ensureSdk for each SDK, one after another, in list order.
    [[nodiscard]] Task<void> ensureAll(std::vector<SdkDescriptor> sdks);

    // The last status of each SDK id; every change publishes a new map.
    Observable<StatusMap>& statuses() { return m_statuses; }

private:
    [[nodiscard]] Task<bool> update(const SdkDescriptor& sdk, const std::filesystem::path& mainFile);
    [[nodiscard]] Task<std::optional<std::string>> remoteEtag(const SdkDescriptor& sdk);
    [[nodiscard]] Task<std::optional<std::filesystem::path>> download(const SdkDescriptor& sdk);
    [[nodiscard]] Task<void> unpack(const SdkDescriptor& sdk, std::filesystem::path archive);
    void setStatus(const std::string& id, SdkStatus status);

    LocalStorageService& m_storage;
    std::unique_ptr<HttpClient> m_client;
    Observable<StatusMap> m_statuses;
};

}  // namespace brevina
