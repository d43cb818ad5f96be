// SdkManager: keeps each SDK's unpacked bundle present and current.
//
// ensureSdk asks the mirror for the archive's ETag with HEAD and downloads and
// unpacks the archive only when the tag differs from the one stored at the
// last unpack ("sdk-etag-" + id, namespace global) or the main file is
// missing. The archive streams to a temporary file, hashed as it arrives; it
// must match the entry's "sha256" and, when the build trusts signing keys, carry
// a valid signature, else nothing is installed. It is unpacked off the loop
// into a staging directory beside the SDK directory, which replaces the SDK
// directory only when every entry was written: a failed download or unpack
// leaves the previous copy serving.
//
// A bundle that replaces another is on probation until its page sends READY;
// the replaced bundle is kept. A launch that fails (or a program that ends
// before READY) rolls back to the kept bundle and blocks the new bundle's ETag.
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
#include "app/sdk/bundle_verification.h"
#include "app/sdk/sdk_status.h"
#include "app/storage/local_storage_service.h"

namespace brevina {

class SdkManager {
public:
    using StatusMap = std::map<std::string, SdkStatus>;

    // The process-wide manager: the storage service and a client with a 30 s
    // connect and a 120 s receive time-out.
    static SdkManager& instance();

    // `client` downloads archives. The ETag check (HEAD) goes through a client
    // of its own whose time-outs are `client`'s, but at most 10 s each: it is
    // one small round trip that a working mirror answers at once, and the shell
    // waits on it before it shows a copy that is already on disk, so a mirror
    // that accepts connections and then hangs must not hold the start for the
    // two minutes an archive download may take.
    SdkManager(LocalStorageService& storage, std::unique_ptr<HttpClient> client,
               SignaturePolicy signatures = SignaturePolicy::fromBuildSetting());
    SdkManager(const SdkManager&) = delete;
    SdkManager& operator=(const SdkManager&) = delete;

    // True when a usable copy of the SDK is on disk afterwards. Never throws.
    [[nodiscard]] Task<bool> ensureSdk(SdkDescriptor sdk);
    // ensureSdk for each SDK, one after another, in list order.
    [[nodiscard]] Task<void> ensureAll(std::vector<SdkDescriptor> sdks);
    // Removes what interrupted downloads and installs left behind; run at start,
    // before any SDK is checked. Never throws.
    [[nodiscard]] Task<void> removeInterruptedInstalls();
    // Whether the SDK's main file is on disk (no network). Never throws.
    [[nodiscard]] Task<bool> isInstalled(SdkDescriptor sdk);

    // The last status of each SDK id; every change publishes a new map.
    Observable<StatusMap>& statuses() { return m_statuses; }

    // --- the first launch of a new bundle ---
    // Before the SDK is shown: a bundle whose first launch began but never
    // sent READY (the program ended first) is rolled back now; a bundle on
    // probation is marked as launched. Never throws.
    [[nodiscard]] Task<void> beginLaunch(SdkDescriptor sdk);
    // The page sent READY: the bundle is no longer on probation. Never throws.
    [[nodiscard]] Task<void> confirmLaunch(std::string sdkId);
    // The page failed (`reason`). A bundle on probation with a kept previous
    // bundle is rolled back: the previous bundle is restored, the new one's
    // ETag blocked, an error line written, and the result is true. Otherwise
    // false, with nothing changed. Never throws.
    [[nodiscard]] Task<bool> rollBack(SdkDescriptor sdk, std::string reason);

private:
    struct Download {
        std::filesystem::path archive;
        std::string sha256;  // raw digest of the body
    };

    [[nodiscard]] Task<bool> update(const SdkDescriptor& sdk, const std::filesystem::path& mainFile);
    [[nodiscard]] Task<std::optional<std::string>> remoteEtag(const SdkDescriptor& sdk);
    [[nodiscard]] Task<std::optional<Download>> download(const SdkDescriptor& sdk);
    // Whether the previous bundle was kept.
    [[nodiscard]] Task<bool> unpack(const SdkDescriptor& sdk, std::filesystem::path archive);
    [[nodiscard]] Task<bool> restore(const SdkDescriptor& sdk, std::string reason);
    void setStatus(const std::string& id, SdkStatus status);

    LocalStorageService& m_storage;
    std::unique_ptr<HttpClient> m_client;
    std::unique_ptr<HttpClient> m_checkClient;
    SignaturePolicy m_signatures;
    Observable<StatusMap> m_statuses;
};

}  // namespace brevina
