// Brings an SDK's new archive to disk the cheapest way that works: from the
// kept archive of the last install plus byte ranges of the new one when the
// mirror allows it (delta_download.h), else the whole archive, resumed from
// a partial file when an earlier transfer was cut (resumable_download.h).
//
// Places, all inside the SDK's internal directory (outside the served tree):
//   archive.zip       the archive of the last unpacked bundle, one generation
//   partial.zip       a cut full download, with partial.zip.resume (URL, ETag)
//
// Runs on the application's main context; file work runs on GLib's workers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/config/global_config.h"
#include "app/net/http_client.h"
#include "app/net/resumable_download.h"
#include "app/runtime/task.h"
#include "app/sdk/bundle_changes.h"
#include "app/sdk/delta_download.h"

namespace brevina {

struct ArchiveFetchOptions {
    ResumePolicy resume{.tries = 4, .firstPause = std::chrono::seconds(1), .keepPartial = true};
    DeltaOptions delta;
};

struct FetchedArchive {
    std::string sha256;  // raw digest of the whole archive
    bool fromDelta = false;
};

std::filesystem::path keptArchivePath(const BundlePlaces& places);
std::filesystem::path partialArchivePath(const BundlePlaces& places);

// Writes the archive that the SDK's URL serves (with ETag `etag`, when known)
// to `destination`. Absent when the mirror answered with another 2xx status
// (no archive). A delta whose result `accept` refuses, or that goes wrong in
// any other way, is logged with one warn line and replaced by a full download.
// Full-download errors are the client's.
[[nodiscard]] Task<std::optional<FetchedArchive>> fetchArchive(HttpClient& client, const SdkDescriptor& sdk,
                                                               const BundlePlaces& places,
                                                               std::optional<std::string> etag,
                                                               std::filesystem::path destination, ArchiveCheck accept,
                                                               ArchiveFetchOptions options);

// Keeps `archive` (an unpacked bundle's archive) as the SDK's kept archive,
// replacing the one before. Never throws: when it cannot, both go (with a
// warn line) and the next update downloads the whole archive.
[[nodiscard]] Task<void> keepArchive(const BundlePlaces& places, std::filesystem::path archive);

}  // namespace brevina
