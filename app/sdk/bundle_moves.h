// The directory moves that installs and rollbacks are made of, each one step
// that a kill leaves either done or not done. Synchronous: for workers.
#pragma once

#include <filesystem>
#include <string_view>

namespace brevina {

// A fresh, empty directory "<prefix>XXXXXX" inside `parent` (created when missing).
std::filesystem::path makeDirectoryIn(const std::filesystem::path& parent, std::string_view prefix);

// Gives `a` the content of `b` and `b` that of `a`, both existing directories
// on one file system, in one step (renameat2 with RENAME_EXCHANGE). Raises
// where the file system cannot exchange two names.
void exchangeDirectories(const std::filesystem::path& a, const std::filesystem::path& b);

// Renames `from` to `to` (which must not exist or be an empty directory); raises on failure.
void moveDirectory(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes the tree at `path`, if any. `halfWay`, when given, is the kill
// point passed once about half of its files are gone. Errors are ignored: a
// tree that is left is swept at the next start.
void removeTreeNow(const std::filesystem::path& path, std::string_view halfWay = {});

}  // namespace brevina
