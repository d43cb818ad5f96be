/*
 * Asks statvfs for the space open to unprivileged users and reports it in whole MiB.
 */
#include "app/platform/free_space.h"

#include <sys/statvfs.h>

#include <cstdlib>

namespace brevina::platform {

std::optional<std::int64_t> freeSpaceMiB(const std::filesystem::path& path) {
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0) return std::nullopt;
    // f_bavail counts units of f_frsize bytes: 262,144 units of 4,096 bytes give 1,024 MiB.
    const auto bytes = static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
    return static_cast<std::int64_t>(bytes / (1024ull * 1024ull));
}

std::int64_t homeFreeSpaceMiB() {
    const char* home = std::getenv("HOME");
    // An unset and an empty HOME are treated alike.
    if (!home || !*home) return -1;
    return freeSpaceMiB(home).value_or(-1);
}

}  // namespace brevina::platform
