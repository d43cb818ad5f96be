// A regular file opened for serving, and its reads, all off the loop.
#pragma once

#include <glib.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "app/core/task.h"

namespace brevina {

struct BytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using BytesPtr = std::unique_ptr<GBytes, BytesUnref>;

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

// Opens `path` for reading when it is an existing regular file. Absent when
// nothing is there (no such file or directory, a path through a file, a name
// too long) or when it is not a regular file (a directory, a FIFO, a device).
// Other failures (permissions, a loop of symbolic links, I/O) raise
// std::system_error.
[[nodiscard]] Task<std::shared_ptr<OpenedFile>> openRegularFile(std::filesystem::path path);

// Reads `length` bytes at `offset`. Raises when the file has become shorter
// than that or the read fails.
[[nodiscard]] Task<BytesPtr> readFileChunk(std::shared_ptr<OpenedFile> file, std::uint64_t offset, std::size_t length);

}  // namespace brevina
