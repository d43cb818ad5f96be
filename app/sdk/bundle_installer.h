// Installs an SDK bundle from its archive without ever exposing a half-written
// copy: the archive is unpacked into a staging directory beside the SDK
// directory, checked for its main file, and swapped in by rename. On any
// failure the staging directory is removed and the previous copy stays.
#pragma once

#include <filesystem>

#include "app/archive/zip_extractor.h"
#include "app/runtime/task.h"

namespace brevina {

// Runs on a worker. `mainFile` is relative to the SDK directory; a bundle
// without it raises and is not installed.
[[nodiscard]] Task<ZipExtractResult> installBundle(std::filesystem::path archive, std::filesystem::path sdkDirectory,
                                                   std::filesystem::path mainFile);

}  // namespace brevina
