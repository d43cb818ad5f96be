// Installs an SDK bundle from its archive without ever exposing a half-written
// copy: the archive is unpacked into a staging directory beside the SDK
// directory, checked for its main file, and swapped in by rename. On any
// failure the staging directory is removed and the previous copy stays.
//
// The bundle an install replaces is kept, one generation, in a hidden
// directory beside the SDK directory, so that a new bundle that fails its
// first launch can be rolled back.
#pragma once

#include <filesystem>

#include "app/archive/zip_extractor.h"
#include "app/runtime/task.h"

namespace brevina {

struct BundleInstall {
    ZipExtractResult extracted;
    // Whether the bundle that was replaced is kept as the previous one.
    bool previousKept = false;
};

// Where the previous bundle of `sdkDirectory` is kept: ".<name>.previous" beside it.
std::filesystem::path previousBundleDirectory(const std::filesystem::path& sdkDirectory);

// Runs on a worker. `mainFile` is relative to the SDK directory; a bundle
// without it raises and is not installed.
[[nodiscard]] Task<BundleInstall> installBundle(std::filesystem::path archive, std::filesystem::path sdkDirectory,
                                                std::filesystem::path mainFile);

// Removes what downloads and installs that a crash or kill interrupted left in
// `assetsDirectory` (hidden download files, staging and swap directories); the
// SDK directories and the kept previous bundles stay. Returns how many.
std::size_t removeInterruptedInstallsNow(const std::filesystem::path& assetsDirectory);

// Puts the kept previous bundle back in place of the SDK directory and deletes
// the bundle it replaces. False, with nothing changed, when no previous bundle
// with its main file is kept. Runs on a worker.
[[nodiscard]] Task<bool> restorePreviousBundle(std::filesystem::path sdkDirectory, std::filesystem::path mainFile);

}  // namespace brevina
