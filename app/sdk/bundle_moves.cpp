/*
 * Wraps the file system calls that bundle changes are made of. Creating, exchanging and renaming
 * raise std::system_error when the system call fails, while removeTreeNow swallows its errors and
 * may leave part of a tree behind.
 */
#include "app/sdk/bundle_moves.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "app/sdk/kill_points.h"

namespace brevina {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

fs::path makeDirectoryIn(const fs::path& parent, std::string_view prefix) {
    fs::create_directories(parent);
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp replaces the six X in the string's own buffer, so `pattern` holds the real name
    // afterwards.
    if (!::mkdtemp(pattern.data())) throwErrno(errno, "Cannot create a directory in " + parent.string());
    return pattern;
}

void exchangeDirectories(const fs::path& a, const fs::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
        throwErrno(errno, "Cannot exchange " + a.string() + " and " + b.string());
}

void moveDirectory(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) throwErrno(errno, "Cannot move " + from.string() + " to " + to.string());
}

void removeTreeNow(const fs::path& path, std::string_view halfWay) {
    std::error_code ignored;
    if (!halfWay.empty()) {
        // The files are listed before the first is deleted, so deleting does not disturb the walk.
        // Half is rounded down: of 5 files, 2 are gone at the kill point.
        std::vector<fs::path> files;
        for (fs::recursive_directory_iterator it(path, ignored), end; !ignored && it != end; it.increment(ignored))
            if (!it->is_directory(ignored)) files.push_back(it->path());
        for (std::size_t i = 0; i < files.size() / 2; ++i) fs::remove(files[i], ignored);
        passKillPoint(halfWay);
    }
    fs::remove_all(path, ignored);
}

}  // namespace brevina
