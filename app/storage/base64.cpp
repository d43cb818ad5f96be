/*
 * Converts bytes to base64 text and back with lookup tables built at compile time from one
 * alphabet string. Encoding takes three bytes at a time through a table of character pairs and
 * finishes a remainder of one or two bytes separately. Decoding ORs four table entries per quad
 * and gathers invalid characters in one flag bit, tested after the last quad. The tables are
 * constant, so calls share no changing state.
 */
#include "app/storage/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace brevina::base64 {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encoding maps twelve bits at a time to two characters: two lookups per three bytes.
struct PairTable {
    std::array<char, 2 * 4096> chars{};
    constexpr PairTable() {
        for (int v = 0; v < 4096; ++v) {
            chars[2 * v] = alphabet[v >> 6];
            chars[2 * v + 1] = alphabet[v & 63];
        }
    }
};
constexpr PairTable pairTable;

// Decoding tables, one per position in a quad, with the six bits already in
// place; an invalid character sets bit 24, which no valid quad can set.
constexpr std::uint32_t invalidBit = 1u << 24;
struct DecodeTables {
    std::array<std::uint32_t, 256> at[4]{};
    constexpr DecodeTables() {
        for (auto& table : at)
            for (auto& entry : table) entry = invalidBit;
        for (std::uint32_t i = 0; i < 64; ++i) {
            const auto c = static_cast<unsigned char>(alphabet[i]);
            at[0][c] = i << 18;
            at[1][c] = i << 12;
            at[2][c] = i << 6;
            at[3][c] = i;
        }
    }
};
constexpr DecodeTables decodeTables;

// The input is unsigned because its bytes are indexes: one above 127 read as a signed char would
// index before the table.
inline std::uint32_t decodeQuad(const unsigned char* in) {
    return decodeTables.at[0][in[0]] | decodeTables.at[1][in[1]] | decodeTables.at[2][in[2]] |
           decodeTables.at[3][in[3]];
}

}  // namespace

std::string encode(std::string_view bytes) {
    // Rounds up to whole quads: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, and empty input gives
    // none.
    std::string out((bytes.size() + 2) / 3 * 4, '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3, o += 4) {
        const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        // "Man" is 0x4D616E: the upper half 0x4D6 gives "TW", the lower half 0x16E gives "Fu".
        std::memcpy(o, &pairTable.chars[2 * (v >> 12)], 2);
        std::memcpy(o + 2, &pairTable.chars[2 * (v & 0xFFF)], 2);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing low bytes stay zero: a lone "M" gives 0x4D0000, so indexes 19 and 16,
        // written as "TQ==".
        std::uint32_t v = std::uint32_t(in[i]) << 16;
        if (rest == 2) v |= std::uint32_t(in[i + 1]) << 8;
        o[0] = alphabet[v >> 18];
        o[1] = alphabet[(v >> 12) & 63];
        o[2] = rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
    return out;
}

std::optional<std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // The length is a multiple of four here, so non-empty text has at least four characters and
    // size() - 2 is in range.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;

    std::string out(text.size() / 4 * 3 - padding, '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    char* o = out.data();
    // A padded quad stays out of the loop, which writes three bytes per quad and would run past
    // the shorter output.
    const std::size_t fullQuads = padding ? text.size() / 4 - 1 : text.size() / 4;
    std::uint32_t invalid = 0;
    for (std::size_t q = 0; q < fullQuads; ++q, in += 4, o += 3) {
        const std::uint32_t v = decodeQuad(in);
        invalid |= v;  // checked once at the end: the output is discarded anyway
        o[0] = static_cast<char>(v >> 16);
        o[1] = static_cast<char>(v >> 8);
        o[2] = static_cast<char>(v);
    }
    if (padding) {
        // "xx==" or "xxx=": the padding characters count as zero bits here.
        const unsigned char last[4] = {in[0], in[1], padding == 1 ? in[2] : static_cast<unsigned char>('A'),
                                       static_cast<unsigned char>('A')};
        const std::uint32_t v = decodeQuad(last);
        invalid |= v;
        o[0] = static_cast<char>(v >> 16);
        if (padding == 1) o[1] = static_cast<char>(v >> 8);
    }
    if (invalid & invalidBit) return std::nullopt;
    return out;
}

}  // namespace brevina::base64
