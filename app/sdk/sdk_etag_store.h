// The per-SDK entity tag records: namespace global, key "sdk-etag-" + id,
// content {"etag": tag, "updatedAt": local ISO-8601 time of the write}.
#pragma once

#include <optional>
#include <string>

#include "app/runtime/clock.h"
#include "app/runtime/task.h"
#include "app/storage/local_storage_service.h"

namespace brevina {

std::string sdkEtagKey(const std::string& sdkId);

// The stored tag, or absent when there is no record or no "etag" member. A
// member that is not a string raises.
[[nodiscard]] Task<std::optional<std::string>> readStoredSdkEtag(LocalStorageService& storage, std::string sdkId);

[[nodiscard]] Task<void> storeSdkEtag(LocalStorageService& storage, std::string sdkId, std::string etag, WallTime now);
[[nodiscard]] Task<void> clearStoredSdkEtag(LocalStorageService& storage, std::string sdkId);

// Local date and time without a zone suffix: "2026-12-15T03:19:45.123" (three
// more digits when the microseconds are not zero).
std::string formatIsoLocal(WallTime time);

}  // namespace brevina
