#include "app/storage/storage_paths.h"

#include <vector>

#include "app/storage/utf8.h"

namespace brevina {

namespace {

bool keepsItsName(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::vector<std::string_view> splitAtSlash(std::string_view text) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        if (slash == std::string_view::npos) {
            segments.push_back(text.substr(start));
            return segments;
        }
        segments.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
}

}  // namespace

std::string sanitizeSegment(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    for (std::size_t pos = 0; pos < segment.size();) {
        const auto c = static_cast<unsigned char>(segment[pos]);
        if (keepsItsName(c)) {
            out += static_cast<char>(c);
            ++pos;
            continue;
        }
        // One "_" per UTF-16 code unit: characters beyond the basic plane
        // (four UTF-8 bytes) take two, so keys map to the same names as in
        // every other build of this store.
        const std::size_t length = utf8::sequenceLength(segment, pos);
        out += length == 4 ? "__" : "_";
        pos += length == 0 ? 1 : length;
    }
    return out;
}

std::filesystem::path recordPathBelow(const std::filesystem::path& namespaceDir, std::string_view key) {
    std::vector<std::string_view> segments = splitAtSlash(key);
    std::filesystem::path path = namespaceDir;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        std::string name = sanitizeSegment(segments[i]);
        if (i + 1 == segments.size()) name += ".enc";
        if (!name.empty()) path /= name;
    }
    return path;
}

std::filesystem::path keyDirectoryBelow(const std::filesystem::path& namespaceDir, std::string_view prefix) {
    std::filesystem::path path = namespaceDir;
    for (std::string_view segment : splitAtSlash(prefix)) {
        std::string name = sanitizeSegment(segment);
        if (!name.empty()) path /= name;
    }
    return path;
}

std::optional<std::filesystem::path> plainFilePathBelow(const std::filesystem::path& base, std::string_view relPath,
                                                        SegmentRule rule) {
    std::vector<std::string_view> segments = splitAtSlash(relPath);
    std::filesystem::path path = base;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // A ".." segment would climb out of the base: such a path names no
        // file. Nor does one with a NUL byte, which the system would read as
        // the end of the path (and "..\0x" as "..").
        if (segments[i] == ".." || segments[i].find('\0') != std::string_view::npos) return std::nullopt;
        const bool isLast = i + 1 == segments.size();
        std::string name = rule == SegmentRule::sanitizeAllButLast && !isLast ? sanitizeSegment(segments[i])
                                                                              : std::string(segments[i]);
        if (!name.empty()) path /= name;
    }
    return path;
}

}  // namespace brevina
