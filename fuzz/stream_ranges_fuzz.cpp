// The stream route's reading of range headers on hostile input: a player's
// "range" header (before the first line feed) and an origin's
// "content-range" value (after it). The origin is asked from a block
// boundary at most 15 bytes before the first byte the player wants, and a
// parsed content range never runs backwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/media/stream_remote.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    const std::string_view player = input.substr(0, split);
    const std::string_view origin = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    const brevina::UpstreamRange range = brevina::upstreamRangeFor(player);
    if (range.header) {
        if (!range.header->starts_with("bytes=")) std::abort();
        if (!range.header->starts_with("bytes=-")) {
            const std::uint64_t aligned = std::stoull(range.header->substr(6));
            if (aligned % 16 != 0 || aligned > range.wantedFirst || range.wantedFirst - aligned >= 16) std::abort();
        }
    } else if (range.wantedFirst != 0) {
        std::abort();
    }
    if (const auto parsed = brevina::parseContentRange(origin))
        if (parsed->first > parsed->last) std::abort();
    return 0;
}
