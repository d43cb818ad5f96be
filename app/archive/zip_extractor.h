// Safe ZIP extraction: unpacks an archive file into a directory, off the loop.
//
// Entries are written in archive order, each streamed to disk in chunks, so
// an archive is never held in memory. Entries that could write outside the
// destination are skipped and counted: absolute names, names that climb out
// with ".." segments, and symbolic links (no link is ever created). Every file
// is written as a regular file; an existing file at the same place is replaced
// whole, through a temporary file renamed over it, so a failed write (a full
// disk) leaves it as it was and never a partial file. A damaged archive or a
// failed write raises ZipExtractError; the files written until then stay, so
// callers that need all or nothing extract into a directory of their own (a
// staging directory) and keep it only on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

#include "app/runtime/task.h"

namespace brevina {

class ZipExtractError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ZipExtractOptions {
    // The size of the buffer each entry is copied through.
    std::size_t chunkSize = 256 * 1024;
    // Limits for archives from elsewhere (0: none). An archive with more
    // entries, or whose files add up to more bytes, or to more than
    // `maxRatio` times the archive file's size, raises ZipExtractError;
    // the bytes are counted as they are written, so a ZIP bomb stops at the
    // limit instead of filling the disk.
    std::size_t maxEntries = 0;
    std::uint64_t maxTotalBytes = 0;
    std::uint64_t maxRatio = 0;
};

struct ZipExtractResult {
    std::size_t filesWritten = 0;
    std::size_t directoriesCreated = 0;  // directory entries, not implied parents
    std::uint64_t bytesWritten = 0;
    std::size_t skippedAbsolute = 0;
    std::size_t skippedClimbing = 0;
    std::size_t skippedSymlinks = 0;

    std::size_t skipped() const { return skippedAbsolute + skippedClimbing + skippedSymlinks; }
};

// Extracts on a worker thread; the destination is created when missing.
[[nodiscard]] Task<ZipExtractResult> extractZipArchive(std::filesystem::path archivePath,
                                                       std::filesystem::path destinationDir,
                                                       ZipExtractOptions options = {});

// The same, on the calling thread: for code that already runs on a worker.
ZipExtractResult extractZipArchiveNow(const std::filesystem::path& archivePath,
                                      const std::filesystem::path& destinationDir,
                                      const ZipExtractOptions& options = {});

}  // namespace brevina
