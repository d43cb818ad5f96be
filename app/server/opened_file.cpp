#include "app/server/opened_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "app/storage/worker_call.h"

namespace brevina {

namespace {

// The open errors that mean "no such file" rather than a failure.
bool meansMissing(int error) { return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG; }

}  // namespace

OpenedFile::~OpenedFile() { ::close(m_fd); }

Task<std::shared_ptr<OpenedFile>> openRegularFile(std::filesystem::path path) {
    auto open = [path = std::move(path)]() -> std::shared_ptr<OpenedFile> {
        // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused
        // below like any other file that is not a regular one.
        int fd;
        do {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (meansMissing(errno)) return nullptr;
            throw std::system_error(errno, std::generic_category(), "open " + path.string());
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "stat " + path.string());
        }
        if (!S_ISREG(info.st_mode)) {
            ::close(fd);
            return nullptr;
        }
        return std::make_shared<OpenedFile>(fd, static_cast<std::uint64_t>(info.st_size));
    };
    co_return co_await runOnWorkerThread(std::move(open));
}

Task<BytesPtr> readFileChunk(std::shared_ptr<OpenedFile> file, std::uint64_t offset, std::size_t length) {
    // The worker holds its own reference to the file, so the descriptor stays
    // open until the read has finished even if the request goes away.
    auto read = [file = std::move(file), offset, length] {
        auto* data = static_cast<char*>(g_malloc(length > 0 ? length : 1));
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = ::pread(file->fd(), data + done, length - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int error = n < 0 ? errno : EIO;
                g_free(data);
                throw std::system_error(error, std::generic_category(),
                                        n < 0 ? "read" : "read: the file became shorter while it was served");
            }
            done += static_cast<std::size_t>(n);
        }
        return BytesPtr(g_bytes_new_take(data, length));
    };
    co_return co_await runOnWorkerThread(std::move(read));
}

}  // namespace brevina
