// The byte-range fields of HTTP answers, read the same way by every client of
// ranges: remote media sources, resumed downloads and delta updates. Pure;
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brevina {

// A whole unsigned decimal number, nothing else; absent otherwise.
std::optional<std::uint64_t> parseDecimal(std::string_view text);

// The first byte, last byte and total of a "content-range" value
// "bytes a-b/total" (total may be "*": absent); absent when malformed.
struct ContentRange {
    std::uint64_t first;
    std::uint64_t last;
    std::optional<std::uint64_t> total;
};
std::optional<ContentRange> parseContentRange(std::string_view value);

}  // namespace brevina
