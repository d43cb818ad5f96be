// Unpacks an SDK bundle from its archive into a staging directory inside the
// SDK's internal directory, and checks it for its main file; the journal's
// install (bundle_changes.h) then swaps it in. On any failure the staging
// directory is removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/archive/zip_extractor.h"
#include "app/runtime/task.h"

namespace brevina {

struct StagedBundle {
    ZipExtractResult extracted;
    std::filesystem::path directory;  // "<internal>/staging-XXXXXX"
};

// Where versions before the journal kept the previous bundle of
// `sdkDirectory`: ".<name>.previous" beside it. Read once, to move it to the
// internal directory.
std::filesystem::path previousBundleDirectory(const std::filesystem::path& sdkDirectory);

// What an SDK archive may unpack to: fixed limits far above what a course
// needs, tightened by the archive's signed size when there is one (no more
// entries than that many bytes can describe, no more than 400 times it).
ZipExtractOptions sdkArchiveLimits(std::optional<std::uint64_t> signedSize);

// Runs on a worker. `mainFile` is relative to the SDK directory; a bundle
// without it raises and leaves nothing. An archive past its limits raises.
[[nodiscard]] Task<StagedBundle> unpackToStaging(std::filesystem::path archive, std::filesystem::path internalDirectory,
                                                 std::filesystem::path mainFile,
                                                 std::optional<std::uint64_t> signedSize = std::nullopt);

// Removes what downloads and installs of versions before the journal, which a
// crash or kill interrupted, left in `assetsDirectory` (hidden download
// files, staging and swap directories); the SDK directories and the kept
// previous bundles stay. Returns how many.
std::size_t removeInterruptedInstallsNow(const std::filesystem::path& assetsDirectory);

}  // namespace brevina
