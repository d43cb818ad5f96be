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
// The same, with the new file's mode given (see ReplaceOptions).
[[nodiscard]] Task<void> writeFileAtomically(std::filesystem::path path, std::string bytes, mode_t mode);

// The file's whole content, or absent when it does not exist. Other errors raise.
[[nodiscard]] Task<std::optional<std::string>> readFileIfExists(std::filesystem::path path);

// The same, synchronously, for code that already runs on a worker.
// `mode`: the new file's permissions, 0600 when absent.
void writeFileAtomicallyNow(const std::filesystem::path& path, const std::string& bytes,
                            std::optional<mode_t> mode = std::nullopt);

struct ReplaceOptions {
    // Flush the file to disk before the rename and the directory after it.
    bool durable = true;
    // The new file's permissions; a temporary file starts as 0600.
    std::optional<mode_t> mode;
};
// The temporary file that a write of `path` uses beside it:
// ".<name>.tmp-XXXXXX", the X's to be replaced by a unique suffix. A long name
// is cut so that the temporary name stays within the 255 bytes a name may
// have; removeInterruptedWritesNow recognises both forms.
std::filesystem::path temporaryPathPattern(const std::filesystem::path& path);

// The mode the system gives a new file by default: 0666 less the process's
// umask. Files written for the learner (outside the support directory) get it.
mode_t usualFileMode();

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
