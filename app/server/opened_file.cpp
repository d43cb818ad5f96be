#include "app/server/opened_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "app/runtime/worker.h"
#include "app/server/chunk_buffers.h"

namespace brevina {

namespace {

// Whether a call may wait for the disk. On the loop it may not: there the
// file is opened with RESOLVE_CACHED and read with RWF_NOWAIT, which succeed
// only when the kernel's caches hold everything needed and fail with EAGAIN
// otherwise; the worker then does the same work allowed to wait. A small file
// that is served often (an SDK's scripts and pages) never leaves the loop.
enum class Wait { never, allowed };

bool meansWouldWait(int error) {
    // EAGAIN: not cached. The others: a kernel or file system without the
    // no-wait forms; the worker path always works.
    return error == EAGAIN || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

// The open errors that mean "no such file" rather than a failure.
bool meansMissing(int error) { return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG; }

int openDescriptor(const std::filesystem::path& path, Wait wait) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused
    // below like any other file that is not a regular one.
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd;
    do {
        if (wait == Wait::never) {
            open_how how{};
            how.flags = flags;
            how.resolve = RESOLVE_CACHED;
            fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
        } else {
            fd = ::open(path.c_str(), flags);
        }
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Absent: it would have to wait. Null: no regular file there.
std::optional<std::shared_ptr<OpenedFile>> openNow(const std::filesystem::path& path, Wait wait) {
    const int fd = openDescriptor(path, wait);
    if (fd < 0) {
        if (wait == Wait::never && meansWouldWait(errno)) return std::nullopt;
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
}

// Null when not a byte could be read without waiting. Without waiting, the
// bytes that were cached come back (fewer than asked, the rest is read later).
BytesPtr readNow(const OpenedFile& file, std::uint64_t offset, std::size_t length, Wait wait) {
    char* data = takeChunkBuffer(length);
    std::size_t done = 0;
    while (done < length) {
        iovec piece{data + done, length - done};
        const ssize_t n =
            ::preadv2(file.fd(), &piece, 1, static_cast<off_t>(offset + done), wait == Wait::never ? RWF_NOWAIT : 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && wait == Wait::never && meansWouldWait(errno)) break;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            returnChunkBuffer(data, length);
            throw std::system_error(error, std::generic_category(),
                                    n < 0 ? "read" : "read: the file became shorter while it was served");
        }
        done += static_cast<std::size_t>(n);
    }
    if (done == 0 && length > 0) {
        returnChunkBuffer(data, length);
        return nullptr;
    }
    return BytesPtr(bytesOverChunkBuffer(data, length, done));
}

// Absent when it would have to wait.
std::optional<OpenedStart> openAndReadNow(const std::filesystem::path& path,
                                          const std::function<std::optional<ByteSpan>(std::uint64_t size)>& firstRead,
                                          Wait wait) {
    std::optional<std::shared_ptr<OpenedFile>> file = openNow(path, wait);
    if (!file) return std::nullopt;
    OpenedStart start{std::move(*file), nullptr};
    if (!start.file) return start;
    if (const std::optional<ByteSpan> span = firstRead(start.file->size())) {
        start.firstChunk = readNow(*start.file, span->offset, span->length, wait);
        if (!start.firstChunk && span->length > 0) return std::nullopt;
    }
    return start;
}

}  // namespace

OpenedFile::~OpenedFile() { ::close(m_fd); }

Task<OpenedStart> openAndRead(std::filesystem::path path,
                              std::function<std::optional<ByteSpan>(std::uint64_t size)> firstRead) {
    if (std::optional<OpenedStart> cached = openAndReadNow(path, firstRead, Wait::never)) co_return std::move(*cached);
    auto openAndReadWaiting = [path = std::move(path), firstRead = std::move(firstRead)] {
        return std::move(*openAndReadNow(path, firstRead, Wait::allowed));
    };
    co_return co_await runOnWorker(openAndReadWaiting);
}

void transformChunk(const ChunkTransform& transform, GBytes* chunk, std::uint64_t offset) {
    if (!transform) return;
    gsize size = 0;
    auto* data = static_cast<unsigned char*>(const_cast<void*>(g_bytes_get_data(chunk, &size)));
    transform(data, size, offset);
}

Task<BytesPtr> readFileChunk(std::shared_ptr<OpenedFile> file, std::uint64_t offset, std::size_t length,
                             ChunkTransform transform) {
    // Always on a worker: the chunks after the first are read (and rewritten)
    // while the server's loop encrypts and writes the one before, so the copy
    // runs on another core. The worker holds its own reference to the file,
    // so the descriptor stays open until the read has finished even if the
    // request goes away.
    auto read = [file = std::move(file), offset, length, transform = std::move(transform)] {
        BytesPtr chunk = readNow(*file, offset, length, Wait::allowed);
        transformChunk(transform, chunk.get(), offset);
        return chunk;
    };
    co_return co_await runOnWorker(read);
}

}  // namespace brevina
