/*
 * Turns the number in a segment's file name into the iv that its bytes are decrypted with.
 * ivForSegmentName asks segmentNumber for the number and hands it to segmentIv, which sets it
 * behind the first eight bytes of the base iv. A name without a usable number leaves the base iv
 * as it is, whatever its length.
 */
#include "app/media/segment_iv.h"

#include <limits>
#include <stdexcept>

namespace brevina {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The match of ___(\d+)\.ts(\?|$) that starts at `pos`: its digits, or empty.
std::string_view digitsOfMatchAt(std::string_view text, std::size_t pos) {
    if (text.compare(pos, 3, "___") != 0) return {};
    std::size_t end = pos + 3;
    while (end < text.size() && isDigit(text[end])) ++end;
    const std::string_view digits = text.substr(pos + 3, end - pos - 3);
    if (digits.empty() || text.compare(end, 3, ".ts") != 0) return {};
    const std::size_t after = end + 3;
    if (after != text.size() && text[after] != '?') return {};
    return digits;
}

}  // namespace

std::optional<std::uint64_t> segmentNumber(std::string_view text) {
    // The search goes on from pos + 1, not from behind the mark, so that longer runs of
    // underscores match: in "a____5.ts" the mark at 1 has no digits after it, the one at 2 gives
    // 5.
    for (std::size_t pos = text.find("___"); pos != std::string_view::npos; pos = text.find("___", pos + 1)) {
        const std::string_view digits = digitsOfMatchAt(text, pos);
        if (digits.empty()) continue;
        // The first match decides, even when its number is too large.
        constexpr std::uint64_t limit = std::numeric_limits<std::int64_t>::max();
        std::uint64_t n = 0;
        for (char c : digits) {
            const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
            // Tested before the multiplication, so n cannot pass the limit: after
            // 922337203685477580 a digit 7 gives exactly the limit, an 8 is refused.
            if (n > (limit - digit) / 10) return std::nullopt;
            n = n * 10 + digit;
        }
        return n;
    }
    return std::nullopt;
}

std::string segmentIv(std::string_view baseIv, std::uint64_t n) {
    if (baseIv.size() < 8)
        throw std::invalid_argument("A segment iv needs a base iv of at least 8 bytes, not " +
                                    std::to_string(baseIv.size()));
    std::string iv(baseIv.substr(0, 8));
    // Highest byte first: n = 258 ends the iv with the bytes 1 and 2, after six zero bytes.
    for (int shift = 56; shift >= 0; shift -= 8) iv += static_cast<char>((n >> shift) & 0xFF);
    return iv;
}

std::string ivForSegmentName(std::string_view baseIv, std::optional<std::string_view> name) {
    if (name)
        if (const std::optional<std::uint64_t> n = segmentNumber(*name)) return segmentIv(baseIv, *n);
    return std::string(baseIv);
}

}  // namespace brevina
