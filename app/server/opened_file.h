// A regular file opened for serving, and its reads, which never make the
// loop wait for the disk.
#pragma once

#include <glib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/runtime/bytes_ptr.h"
#include "app/runtime/task.h"

namespace brevina {

class OpenedFile {
public:
    OpenedFile(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
    ~OpenedFile();
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    int fd() const { return m_fd; }
    // The length when the file was opened.
    std::uint64_t size() const { return m_size; }

private:
    int m_fd;
    std::uint64_t m_size;
};

struct ByteSpan {
    std::uint64_t offset;
    std::size_t length;
};

struct OpenedStart {
    std::shared_ptr<OpenedFile> file;  // null: no regular file there (see below)
    BytesPtr firstChunk;               // null when nothing was to be read
};

// Opens `path` for reading when it is an existing regular file and reads the
// span that `firstRead` picks from the file's size (nothing when it yields
// absent; fewer bytes when only part of the span is cached). Both are tried first
// on the loop in forms that never wait for the disk (they fail when the
// kernel's caches do not hold what they need); otherwise both happen in one
// trip to a worker thread. `firstRead` may raise; the error reaches the caller.
//
// No file (a null `file`) when nothing is there (no such file or directory, a
// path through a file, a name too long) or when it is not a regular file (a
// directory, a FIFO, a device). Other failures (permissions, a loop of
// symbolic links, I/O) raise std::system_error.
[[nodiscard]] Task<OpenedStart> openAndRead(std::filesystem::path path,
                                            std::function<std::optional<ByteSpan>(std::uint64_t size)> firstRead);

// Rewrites a chunk in place, told the chunk's offset in the file. Called on a
// worker thread: it must own what it uses.
using ChunkTransform = std::function<void(unsigned char* data, std::size_t size, std::uint64_t offset)>;

// Reads `length` bytes at `offset` on a worker thread and applies `transform`
// (when given) there. Raises when the file has become shorter or the read fails.
[[nodiscard]] Task<BytesPtr> readFileChunk(std::shared_ptr<OpenedFile> file, std::uint64_t offset, std::size_t length,
                                           ChunkTransform transform = {});

// Applies `transform` (when given) to `chunk`, whose buffer its reader owns
// and has not shared yet.
void transformChunk(const ChunkTransform& transform, GBytes* chunk, std::uint64_t offset);

}  // namespace brevina
