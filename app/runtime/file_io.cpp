#include "app/runtime/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/runtime/worker.h"

namespace brevina {

namespace {

[[noreturn]] void throwErrno(int error, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

// Closes the descriptor and removes the temporary file unless released.
class TempFile {
public:
    TempFile(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (m_fd >= 0) ::close(m_fd);
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }
    // Closes the descriptor, reporting the error a delayed write may surface there.
    int close() {
        const int result = ::close(std::exchange(m_fd, -1));
        return result == 0 ? 0 : errno;
    }
    void keep() { m_path.clear(); }

private:
    int m_fd;
    std::string m_path;
};

void writeAll(int fd, const std::string& bytes, const std::filesystem::path& path) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "write", path);
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

void syncDirectory(const std::filesystem::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throwErrno(errno, "open directory", directory);
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    // Some file systems cannot sync a directory; the rename itself has happened.
    if (result != 0 && error != EINVAL && error != ENOTSUP) throwErrno(error, "fsync directory", directory);
}

}  // namespace

std::filesystem::path temporaryPathPattern(const std::filesystem::path& path) {
    // "." + name + ".tmp-" + six characters fit in NAME_MAX (255) with a name of up to 243 bytes.
    constexpr std::size_t longestName = 255 - 1 - 5 - 6;
    const std::string name = path.filename().string().substr(0, longestName);
    const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
    return directory / ("." + name + ".tmp-XXXXXX");
}

mode_t usualFileMode() {
    // umask() can only be read by setting it, which would race with other
    // threads creating files; the kernel reports it in the process status
    // (Linux 4.7 and later). Read once: nothing in the program changes it.
    static const mode_t mode = [] {
        mode_t mask = 022;
        if (std::optional<std::string> status = readFileIfExistsNow("/proc/self/status")) {
            const std::size_t at = status->find("\nUmask:");
            if (at != std::string::npos)
                mask = static_cast<mode_t>(std::strtoul(status->c_str() + at + 7, nullptr, 8));
        }
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

void replaceFileNow(const std::filesystem::path& path, const std::function<void(int fd)>& write,
                    const ReplaceOptions& options) {
    const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
    // A unique temporary name in the same directory, so the rename below stays
    // on one file system and replaces the old file in one step.
    std::string pattern = temporaryPathPattern(path).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throwErrno(errno, "create temporary file for", path);
    TempFile temp(fd, pattern);

    if (options.mode && ::fchmod(temp.fd(), *options.mode) != 0) throwErrno(errno, "chmod", path);
    write(temp.fd());
    if (options.durable && ::fsync(temp.fd()) != 0) throwErrno(errno, "fsync", path);
    if (const int error = temp.close()) throwErrno(error, "close", path);
    if (::rename(temp.path().c_str(), path.c_str()) != 0) throwErrno(errno, "rename over", path);
    temp.keep();
    if (options.durable) syncDirectory(directory);
}

void writeFileAtomicallyNow(const std::filesystem::path& path, const std::string& bytes,
                            std::optional<mode_t> mode) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    replaceFileNow(path, [&](int fd) { writeAll(fd, bytes, path); }, {.mode = mode});
}

namespace {

bool isInterruptedWriteName(const std::string& name) {
    // "." + target name + ".tmp-" + the six characters mkostemp chose.
    constexpr std::string_view marker = ".tmp-";
    if (name.size() < 1 + 1 + marker.size() + 6 || name.front() != '.') return false;
    return name.compare(name.size() - 6 - marker.size(), marker.size(), marker) == 0;
}

}  // namespace

std::size_t removeInterruptedWritesNow(const std::filesystem::path& directory) {
    std::size_t removed = 0;
    std::error_code error;
    auto it = std::filesystem::recursive_directory_iterator(
        directory, std::filesystem::directory_options::skip_permission_denied, error);
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file(error) || !isInterruptedWriteName(it->path().filename().string())) continue;
        std::error_code ignored;
        if (std::filesystem::remove(it->path(), ignored)) ++removed;
    }
    return removed;
}

std::optional<std::string> readFileIfExistsNow(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A missing file, or a file below something that is not a directory, does not exist.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throwErrno(errno, "open", path);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0) throwErrno(errno, "stat", path);
    if (S_ISDIR(info.st_mode)) throwErrno(EISDIR, "read", path);

    std::string content;
    // The size is a hint: the file may change while it is read.
    content.resize(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 4096);
    std::size_t used = 0;
    for (;;) {
        if (used == content.size()) content.resize(content.size() * 2);
        const ssize_t n = ::read(fd, content.data() + used, content.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "read", path);
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    content.resize(used);
    return content;
}

Task<void> writeFileAtomically(std::filesystem::path path, std::string bytes) {
    auto work = [path = std::move(path), bytes = std::move(bytes)] { writeFileAtomicallyNow(path, bytes); };
    co_await runOnWorker(work);
}

Task<void> writeFileAtomically(std::filesystem::path path, std::string bytes, mode_t mode) {
    auto work = [path = std::move(path), bytes = std::move(bytes), mode] { writeFileAtomicallyNow(path, bytes, mode); };
    co_await runOnWorker(work);
}

Task<std::optional<std::string>> readFileIfExists(std::filesystem::path path) {
    auto work = [path = std::move(path)] { return readFileIfExistsNow(path); };
    co_return co_await runOnWorker(work);
}

}  // namespace brevina
