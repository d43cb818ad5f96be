/*
 * Finds the executable's directory by reading a symbolic link; the error_code overload reports
 * failure without throwing.
 */
#include "app/platform/program_directory.h"

#include <system_error>

namespace brevina::platform {

std::optional<std::filesystem::path> programDirectory() {
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return program.parent_path();
}

}  // namespace brevina::platform
