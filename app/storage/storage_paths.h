// The path rules of local storage, free of any service state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brevina {

// Replaces every character that is not an ASCII letter, digit, "_" or "-" by
// "_", one per UTF-16 code unit of the character ("." -> "_", an emoji -> "__").
// Malformed UTF-8 bytes count as one code unit each.
std::string sanitizeSegment(std::string_view segment);

// namespaceDir / sanitised key segments, the last one followed by ".enc";
// empty segments dropped.
std::filesystem::path recordPathBelow(const std::filesystem::path& namespaceDir, std::string_view key);

// namespaceDir / sanitised segments of `prefix`, empty ones dropped: the
// directory that holds the records whose keys are `prefix` + "/" + a name, and
// so the directory of a project whose id is `prefix`.
std::filesystem::path keyDirectoryBelow(const std::filesystem::path& namespaceDir, std::string_view prefix);

// How the segments of a plain-file path are treated.
enum class SegmentRule { keepAll, sanitizeAllButLast };

// base / segments of relPath (empty ones dropped); absent when a segment is "..".
std::optional<std::filesystem::path> plainFilePathBelow(const std::filesystem::path& base, std::string_view relPath,
                                                        SegmentRule rule);

}  // namespace brevina
