/*
 * Splits an encoded path at its slashes, decodes each piece and gives up at the first one that is
 * not a plain name. Decoded and original spellings are stored side by side, so both can be joined
 * later.
 */
#include "app/server/confined_path.h"

#include "app/server/percent_decoding.h"

namespace brevina {

namespace {

bool isDotSegment(std::string_view segment) { return segment == "." || segment == ".."; }

// A segment that names exactly one entry of its directory.
bool isPlainName(std::string_view segment) {
    // The explicit length 3 keeps the NUL in the search set; without it the view would end before
    // the NUL.
    return !isDotSegment(segment) && segment.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string join(const std::vector<std::string>& segments) {
    std::string joined;
    for (const std::string& segment : segments) {
        if (!joined.empty()) joined += '/';
        joined += segment;
    }
    return joined;
}

}  // namespace

std::string ConfinedPath::joined() const { return join(segments); }
std::string ConfinedPath::encodedJoined() const { return join(encodedSegments); }

std::optional<ConfinedPath> confinedPath(std::string_view encodedPath) {
    ConfinedPath path;
    for (std::size_t start = 0; start <= encodedPath.size();) {
        std::size_t slash = encodedPath.find('/', start);
        if (slash == std::string_view::npos) slash = encodedPath.size();
        const std::string_view raw = encodedPath.substr(start, slash - start);
        start = slash + 1;
        // "" and "/" therefore give a present but empty path, not a refusal. "/a//b%20c" gives "a"
        // and "b c".
        if (raw.empty()) continue;
        std::string segment = percentDecodeComponent(raw);
        if (!isPlainName(segment)) return std::nullopt;
        path.segments.push_back(std::move(segment));
        path.encodedSegments.emplace_back(raw);
    }
    return path;
}

std::optional<ConfinedPath> confinedPathOrNone(std::string_view encodedPath) {
    try {
        return confinedPath(encodedPath);
    } catch (const PercentDecodingError&) {
        return std::nullopt;
    }
}

}  // namespace brevina
