// Segment numbers and their initialisation vectors.
//
// A segment's file name ends in "___", its decimal number and ".ts", which a
// query may follow ("video___17.ts?sig=x"): the first match of
// ___(\d+)\.ts(\?|$) in the text counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brevina {

// The segment number named in `text`, or absent when there is none or it does
// not fit in 63 bits.
std::optional<std::uint64_t> segmentNumber(std::string_view text);

// Bytes 0..7 of the base iv, then n as a 64-bit big-endian number. Raises
// std::invalid_argument when the base iv is shorter than 8 bytes.
std::string segmentIv(std::string_view baseIv, std::uint64_t n);

// The iv of the segment that `name` (a file name or url) names: its segment
// iv when it carries a segment number, else the base iv itself.
std::string ivForSegmentName(std::string_view baseIv, std::optional<std::string_view> name);

}  // namespace brevina
