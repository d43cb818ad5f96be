// The records behind rolling back a bundle, both in namespace global so that a
// page can read them:
//   "sdk-probation-" + id: a newly installed bundle that has not yet sent READY,
//     {"etag", "previousEtag" (tags of the new and the kept bundle, or null),
//      "installedAt" (local ISO-8601 time), "launched" (its first launch began)}
//   "sdk-blocked-etag-" + id: {"etag", "blockedAt"}, the tag of a bundle that
//     was rolled back; it is neither downloaded nor installed again.
#pragma once

#include <optional>
#include <string>

#include "app/runtime/clock.h"
#include "app/runtime/task.h"
#include "app/storage/local_storage_service.h"

namespace brevina {

struct BundleProbation {
    std::optional<std::string> etag;
    std::optional<std::string> previousEtag;
    bool launched = false;
};

std::string probationKey(const std::string& sdkId);
std::string blockedEtagKey(const std::string& sdkId);

// The probation of an SDK's bundle, or absent. A record of the wrong shape
// reads as absent (with a warn line): it must not keep an SDK from starting.
[[nodiscard]] Task<std::optional<BundleProbation>> readProbation(LocalStorageService& storage, std::string sdkId);
[[nodiscard]] Task<void> writeProbation(LocalStorageService& storage, std::string sdkId, BundleProbation probation,
                                        WallTime installedAt);
[[nodiscard]] Task<void> clearProbation(LocalStorageService& storage, std::string sdkId);

// The blocked tag of an SDK, or absent (also for a record of the wrong shape).
[[nodiscard]] Task<std::optional<std::string>> readBlockedEtag(LocalStorageService& storage, std::string sdkId);
[[nodiscard]] Task<void> blockEtag(LocalStorageService& storage, std::string sdkId, std::string etag, WallTime now);

}  // namespace brevina
