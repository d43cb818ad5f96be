#include "app/runtime/remove_at.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace brevina {

namespace {

[[noreturn]] void throwErrno(const std::string& what, const std::string& name) {
    throw std::system_error(errno, std::generic_category(), what + " " + name);
}

// The names in the open directory `fd`, without "." and "..". Takes `fd` over.
std::vector<std::string> namesIn(int fd, const std::string& name) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        throwErrno("open directory", name);
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string entryName = entry->d_name;
        if (entryName != "." && entryName != "..") names.push_back(entryName);
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) {
        errno = error;
        throwErrno("read directory", name);
    }
    return names;
}

}  // namespace

bool removeEntryAt(int directory, const std::string& name) {
    if (::unlinkat(directory, name.c_str(), 0) == 0) return true;
    if (errno == ENOENT) return false;
    if (errno != EISDIR) throwErrno("remove", name);

    // A directory: its entries go first, each relative to it. O_NOFOLLOW: an
    // entry swapped for a link meanwhile is refused here, never followed.
    const int fd = ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        throwErrno("open directory", name);
    }
    // The listing closes its own descriptor, so a second one walks the entries.
    const int walk = ::dup(fd);
    if (walk < 0) {
        ::close(fd);
        throwErrno("open directory", name);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{walk};
    for (const std::string& entry : namesIn(fd, name)) removeEntryAt(walk, entry);
    if (::unlinkat(directory, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) throwErrno("remove", name);
    return true;
}

}  // namespace brevina
