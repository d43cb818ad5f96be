/*
 * Reads, writes and deletes one small record per SDK, under a key that sdkEtagKey builds for the
 * three tasks alike. Writing replaces the record with a fresh object; reading looks at its "etag"
 * member alone.
 */
#include "app/sdk/sdk_etag_store.h"

#include <ctime>
#include <stdexcept>

#include "app/storage/iso_time.h"

namespace brevina {

std::string sdkEtagKey(const std::string& sdkId) { return "sdk-etag-" + sdkId; }

Task<std::optional<std::string>> readStoredSdkEtag(LocalStorageService& storage, std::string sdkId) {
    std::optional<Json> record = co_await storage.readJson(StorageNamespace::global, sdkEtagKey(sdkId));
    if (!record) co_return std::nullopt;
    auto it = record->find("etag");
    if (it == record->end() || it->is_null()) co_return std::nullopt;
    // Raising keeps a damaged record apart from a missing one; publishCopies in the manager relies
    // on this to write the record again.
    if (!it->is_string()) throw std::runtime_error("The stored \"etag\" of " + sdkId + " is not a string");
    co_return it->get<std::string>();
}

Task<void> storeSdkEtag(LocalStorageService& storage, std::string sdkId, std::string etag, WallTime now) {
    Json record = Json::object();
    record["etag"] = std::move(etag);
    record["updatedAt"] = formatIsoLocal(now);
    co_await storage.writeJson(StorageNamespace::global, sdkEtagKey(sdkId), std::move(record));
}

Task<void> clearStoredSdkEtag(LocalStorageService& storage, std::string sdkId) {
    co_await storage.deleteRecord(StorageNamespace::global, sdkEtagKey(sdkId));
}

std::string formatIsoLocal(WallTime time) {
    // The UTC form of the same wall-clock reading, shifted by the local
    // offset at that moment, without its "Z".
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    // With an offset of 7200 seconds, 10:00 UTC is formatted as 12:00; west of Greenwich the
    // offset is negative.
    std::string text = formatIsoUtc(time + std::chrono::seconds(local.tm_gmtoff));
    text.pop_back();
    return text;
}

}  // namespace brevina
