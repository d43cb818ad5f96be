// The application support directory: $XDG_DATA_HOME/com.brevina.LmsApp
// (default ~/.local/share/com.brevina.LmsApp). Read from the environment on
// every call, so a test can point it at a temporary directory.
#pragma once

#include <filesystem>
#include <optional>

namespace brevina::platform {

inline constexpr const char* applicationId = "com.brevina.LmsApp";

// Absent when neither XDG_DATA_HOME nor HOME gives a usable directory.
std::optional<std::filesystem::path> applicationSupportDirectory();

// Creates the directory with its parents; the directory itself gets mode 0700.
void ensurePrivateDirectory(const std::filesystem::path& directory);

}  // namespace brevina::platform
