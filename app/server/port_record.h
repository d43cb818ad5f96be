// The record of the file server's port, kept in the support directory beside
// the TLS identity (not in a storage namespace, so no page writes it).
//
// The port is part of the local pages' origin, and WebKit keeps a page's
// localStorage, IndexedDB, service workers and cache per origin: keeping the
// port across starts is what keeps a course's data.
#pragma once

#include <filesystem>
#include <optional>

#include "app/runtime/task.h"

namespace brevina {

// The file that holds the port, as decimal text.
std::filesystem::path portRecordPath(const std::filesystem::path& storageRoot);

// The port of the last start, absent when there is no usable record (missing,
// unreadable, not a number from 1024 to 65535).
[[nodiscard]] Task<std::optional<int>> readRecordedPort(std::filesystem::path storageRoot);

// Replaces the record, whole.
[[nodiscard]] Task<void> recordPort(std::filesystem::path storageRoot, int port);

}  // namespace brevina
