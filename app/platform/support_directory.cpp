/*
 * Finds the per-user data directory and makes it private to its owner.
 */
#include "app/platform/support_directory.h"

#include <cstdlib>
#include <system_error>

namespace brevina::platform {

std::optional<std::filesystem::path> applicationSupportDirectory() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // An empty or relative value counts as unset, so HOME is tried next.
    if (dataHome && *dataHome == '/') return std::filesystem::path(dataHome) / applicationId;
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::filesystem::path(home) / ".local" / "share" / applicationId;
    return std::nullopt;
}

void ensurePrivateDirectory(const std::filesystem::path& directory) {
    std::filesystem::create_directories(directory);
    // Replaces the mode of an existing directory too; parents keep theirs.
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

}  // namespace brevina::platform
