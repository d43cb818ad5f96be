// Where the file routes lead: the file on disk that the rest of a request
// path names. The rest goes through confinedPath (confined_path.h): split at
// "/" and decoded segment by segment, empty segments dropped; a dot segment in
// any spelling, an encoded slash or backslash and a NUL name no file, so no
// lookup leaves its root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime/task.h"
#include "app/server/route_table.h"
#include "app/storage/storage_layout.h"

namespace brevina {

// The file that `route` names in `layout`; absent when it names none. Raises
// PercentDecodingError on a malformed percent escape or text that is not UTF-8.
[[nodiscard]] Task<std::optional<std::filesystem::path>> lookUpRouteFile(const StorageLayout& layout, RouteKind kind,
                                                                         std::optional<StorageNamespace> ns,
                                                                         std::string encodedRest);

// The "/sdk/" lookup for a rest of path still percent-encoded: the file below
// the SDK assets directory; absent when it names none. Raises like lookUpRouteFile.
std::optional<std::filesystem::path> sdkAssetPath(const StorageLayout& layout, std::string_view encodedRest);

// The "/downloaded-files/" lookup for a decoded relative path: the file below
// the active download root, else the one below the default downloads
// directory when only that one exists, else the (missing) candidate below the
// active root. Absent for a ".." segment.
[[nodiscard]] Task<std::optional<std::filesystem::path>> resolveDownloadedFile(const StorageLayout& layout,
                                                                               std::string relPath);

// The "/__custom/" rule for a decoded path: its segments below the file-system
// root ("Users/a/b.mp4" -> "/Users/a/b.mp4"). Absent for a ".." segment.
std::optional<std::filesystem::path> customFilePath(std::string_view decodedPath);

}  // namespace brevina
