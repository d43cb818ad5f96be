// Deterministic ZIP archives of a directory: the same names and contents give
// the same bytes (with the same libzip and zlib), whatever the files' times,
// modes, owners or the order in which the directory lists them. So a mirror's
// content-hash ETag changes only when the content does.
//
// Entries are sorted by path (bytewise), directories included with a
// trailing "/"; every entry has the time 1980-01-01 00:00 (the earliest a ZIP
// date can hold, in DOS local time, so no time zone enters), the Unix mode
// 0644 (files) or 0755 (directories), no extra fields, and files are deflated
// at level 9.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brevina::bundle {

struct PackSummary {
    std::size_t files = 0;
    std::size_t directories = 0;
    std::uint64_t bytes = 0;  // uncompressed
    // Hidden files and directories (names starting with ".") left out, with
    // their paths relative to the packed directory; a left-out directory's
    // content is not listed.
    std::vector<std::string> leftOut;
};

// Packs everything below `directory` into `archive`, which appears whole or
// not at all: it is written to a temporary file beside it and renamed over it.
// Hidden files and directories (".git", ".env", ".DS_Store") are left out
// unless `includeHidden`; what is left out is not checked further.
// Raises ToolError, and leaves any existing archive as it was, when the
// directory is missing, holds no file, holds a symbolic link or a special
// file, has a name that is not UTF-8, or contains the archive itself, or when
// writing fails.
PackSummary packDirectory(const std::filesystem::path& directory, const std::filesystem::path& archive,
                          bool includeHidden = false);

}  // namespace brevina::bundle
