/*
 * Decodes in one pass over the bytes and checks the finished text once, at the end, so a caller
 * gets a whole valid string or an exception.
 */
#include "app/server/percent_decoding.h"

#include "app/storage/utf8.h"

namespace brevina {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percentDecodeComponent(std::string_view encoded) {
    std::string decoded;
    decoded.reserve(encoded.size());
    for (std::size_t pos = 0; pos < encoded.size(); ++pos) {
        const char c = encoded[pos];
        if (c != '%') {
            decoded += c;
            continue;
        }
        // A digit past the end counts as -1, like a bad one, so "%4" raises.
        const int high = pos + 1 < encoded.size() ? hexValue(encoded[pos + 1]) : -1;
        const int low = pos + 2 < encoded.size() ? hexValue(encoded[pos + 2]) : -1;
        if (high < 0 || low < 0) throw PercentDecodingError("Malformed percent escape in URI component");
        decoded += static_cast<char>(high * 16 + low);
        pos += 2;
    }
    // One character may span several escapes: "%C3%A9" is valid only once both bytes are joined.
    if (!utf8::isValid(decoded)) throw PercentDecodingError("Percent-encoded URI component is not UTF-8 text");
    return decoded;
}

}  // namespace brevina
