// The directory of the running program's executable, from /proc/self/exe:
// installed files (assets, catalogues) are found relative to it.
#pragma once

#include <filesystem>
#include <optional>

namespace brevina::platform {

// Absent when the link cannot be read.
std::optional<std::filesystem::path> programDirectory();

}  // namespace brevina::platform
