// Free space of a file system, from statvfs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace brevina::platform {

// Whole MiB available to this user on the file system that holds `path`
// (bytes / 1,048,576, remainder dropped); absent when statvfs fails.
std::optional<std::int64_t> freeSpaceMiB(const std::filesystem::path& path);

// The same for the home directory, -1 when it cannot be found out.
std::int64_t homeFreeSpaceMiB();

}  // namespace brevina::platform
