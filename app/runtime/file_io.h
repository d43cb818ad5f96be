// File I/O off the loop. Every call runs on a worker thread and comes back as a
// value, so the loop never blocks on the disk.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/runtime/task.h"

namespace brevina {

// Writes `bytes` as the whole new content of `path`: a temporary file in the
// same directory is written, flushed to disk and renamed over the old file, so
// a crash or a full disk leaves either the old or the new content, never a
// mix. Missing parent directories are created. Errors raise std::system_error
// and leave the old content in place.
[[nodiscard]] Task<void> writeFileAtomically(std::filesystem::path path, std::string bytes);

// The file's whole content, or absent when it does not exist. Other errors raise.
[[nodiscard]] Task<std::optional<std::string>> readFileIfExists(std::filesystem::path path);

// The same, synchronously, for code that already runs on a worker.
void writeFileAtomicallyNow(const std::filesystem::path& path, const std::string& bytes);

struct ReplaceOptions {
    // Flush the file to disk before the rename and the directory after it.
    bool durable = true;
    // The new file's permissions; a temporary file starts as 0600.
    std::optional<mode_t> mode;
};
// Replaces `path` (in a directory that exists) with what `write` puts into the
// open descriptor of a temporary file beside it (".<name>.tmp-XXXXXX"),
// renamed over `path` at the end. Whatever `write` or the disk raises leaves
// the old file as it was and no temporary file. Runs on the calling thread.
void replaceFileNow(const std::filesystem::path& path, const std::function<void(int fd)>& write,
                    const ReplaceOptions& options = {});
std::optional<std::string> readFileIfExistsNow(const std::filesystem::path& path);
// Removes, below `directory`, the temporary files that writes interrupted by a
// crash or a kill left behind (".<name>.tmp-XXXXXX"); returns how many.
std::size_t removeInterruptedWritesNow(const std::filesystem::path& directory);

}  // namespace brevina
