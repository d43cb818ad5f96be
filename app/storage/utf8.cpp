/*
 * Checks and measures UTF-8 by stepping through it one sequence at a time. One decoder decides
 * what is well formed, and both whole-text functions advance by the length it returns. They differ
 * on malformed input: validation stops at the first bad byte, while counting takes it as one unit
 * and goes on.
 */
#include "app/storage/utf8.h"

#include <cstdint>
#include <cstring>

namespace brevina::utf8 {

namespace {
inline bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

// Requires pos < text.size(), since the lead byte is read unchecked.
std::size_t sequenceLength(std::string_view text, std::size_t pos) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t left = text.size() - pos;
    const unsigned char c = s[pos];
    if (c < 0x80) return 1;
    if (c < 0xC2) return 0;  // continuation byte, or an overlong two-byte lead
    // The length test comes first, so a truncated sequence is never read past its end.
    if (c < 0xE0) return left >= 2 && isContinuation(s[pos + 1]) ? 2 : 0;
    if (c < 0xF0) {
        if (left < 3 || !isContinuation(s[pos + 1]) || !isContinuation(s[pos + 2])) return 0;
        // E0 9F BF would decode to U+07FF, which fits in two bytes.
        if (c == 0xE0 && s[pos + 1] < 0xA0) return 0;   // overlong
        if (c == 0xED && s[pos + 1] >= 0xA0) return 0;  // UTF-16 surrogate
        return 3;
    }
    if (c < 0xF5) {
        if (left < 4 || !isContinuation(s[pos + 1]) || !isContinuation(s[pos + 2]) || !isContinuation(s[pos + 3]))
            return 0;
        if (c == 0xF0 && s[pos + 1] < 0x90) return 0;   // overlong
        if (c == 0xF4 && s[pos + 1] >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

bool isValid(std::string_view text) {
    std::size_t pos = 0;
    const std::size_t size = text.size();
    while (pos < size) {
        // Most log and record text is ASCII: check eight bytes at a time.
        if (pos + 8 <= size) {
            std::uint64_t chunk;
            std::memcpy(&chunk, text.data() + pos, 8);
            // A byte below 0x80 has its top bit clear, so one mask tests all eight in either byte
            // order.
            if ((chunk & 0x8080808080808080ULL) == 0) {
                pos += 8;
                continue;
            }
        }
        const std::size_t length = sequenceLength(text, pos);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        if (pos + 8 <= text.size()) {
            std::uint64_t chunk;
            std::memcpy(&chunk, text.data() + pos, 8);
            if ((chunk & 0x8080808080808080ULL) == 0) {
                units += 8;
                pos += 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            ++units;
            ++pos;
            continue;
        }
        const std::size_t length = sequenceLength(text, pos);
        // "a" followed by F0 9F 98 80 gives 1 + 2 = 3 units.
        units += length == 4 ? 2 : 1;
        pos += length == 0 ? 1 : length;
    }
    return units;
}

}  // namespace brevina::utf8
