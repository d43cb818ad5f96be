// The "range" request header, parsed as hostile input: one byte range of the
// "bytes" unit, numbers checked for form and overflow, bounds checked against
// the file's size.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace brevina {

enum class RangeAnswerKind {
    wholeFile,      // no range, or a unit other than "bytes=": 200 with the whole file
    partial,        // 206 with `first`..`last`
    unsatisfiable,  // 416 with "bytes */size"
};

struct RangeAnswer {
    RangeAnswerKind kind;
    std::uint64_t first = 0;  // inclusive
    std::uint64_t last = 0;   // inclusive

    std::uint64_t length() const { return last - first + 1; }
    bool operator==(const RangeAnswer&) const = default;
};

// A number in the header that is not a decimal integer (or does not fit in
// 63 bits). The router answers such a request with 500.
class RangeHeaderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How to answer a request whose "range" header is `header` (absent when the
// request has none) for a file of `size` bytes. Only a single range is served:
// a list of ranges is unsatisfiable. "bytes=a-" runs to the end, "bytes=-n" is
// the last n bytes (the whole file when shorter, unsatisfiable when n is 0),
// an end at or beyond the size is shortened to the last byte.
RangeAnswer answerRange(std::optional<std::string_view> header, std::uint64_t size);

}  // namespace brevina
