/*
 * Each byte becomes two digits, high four bits first, and decoding joins such pairs again through
 * hexDigitValue, whose -1 marks a character that is no digit.
 */
#include "app/storage/hex.h"

#include <stdexcept>

namespace brevina {

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string encodeHex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xE9 is negative, and its shifted value would index
        // before the table.
        const auto byte = static_cast<unsigned char>(c);
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

std::string decodeHex(std::string_view text) {
    if (text.size() % 2 != 0) throw std::invalid_argument("Hex text of odd length: " + std::to_string(text.size()));
    std::string bytes(text.size() / 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = hexDigitValue(text[2 * i]);
        const int low = hexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            throw std::invalid_argument("Not a hexadecimal pair at offset " + std::to_string(2 * i));
        // For "7f", high is 7 and low is 15, giving 7 * 16 + 15 = 127.
        bytes[i] = static_cast<char>(high << 4 | low);
    }
    return bytes;
}

}  // namespace brevina
