// The one rule for turning the percent-encoded rest of a request path (or of
// a url's path) into a relative path that stays below its root. Every file
// route, the stream URLs and the local sources of segments go through it.
//
// The path is split at its literal "/" first and each segment is decoded on
// its own, so an escape can never make a separator. A path is refused (it
// names no file) when a decoded segment
//   - is "." or ".." however it is spelled ("%2e", "%2E%2e", ".%2E", ...),
//   - contains "/" or "\" (an encoded slash, a backslash in any spelling), or
//   - contains a NUL byte, which the system would read as the end of the name.
// Empty segments are dropped ("a//b" is "a/b"). A malformed escape, or bytes
// that are not UTF-8 text, raise PercentDecodingError.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevina {

struct ConfinedPath {
    std::vector<std::string> segments;         // decoded, none of them empty
    std::vector<std::string> encodedSegments;  // the same segments as they were spelled

    bool empty() const { return segments.empty(); }
    // The decoded segments joined with "/".
    std::string joined() const;
    // The segments as spelled, joined with "/": for a url below a base.
    std::string encodedJoined() const;
};

// The relative path below a root that `encodedPath` names, or absent when it
// could leave the root or name anything but the plain path it spells. A
// leading "/" is allowed and ignored.
std::optional<ConfinedPath> confinedPath(std::string_view encodedPath);

// The same, with decoding errors counted as refusals: for input whose errors
// need no answer of their own.
std::optional<ConfinedPath> confinedPathOrNone(std::string_view encodedPath);

}  // namespace brevina
