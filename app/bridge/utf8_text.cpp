/*
 * Walks the bytes once, so "a\xFFb" grows from three bytes to five.
 */
#include "app/bridge/utf8_text.h"

#include "app/storage/utf8.h"

namespace brevina {

std::string decodeUtf8Lossy(std::string bytes) {
    if (utf8::isValid(bytes)) return bytes;  // the common case: no copy
    std::string text;
    text.reserve(bytes.size() + 16);
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t length = utf8::sequenceLength(bytes, pos);
        if (length == 0) {
            text += "\xEF\xBF\xBD";
            // Advancing by just one byte lets a valid sequence right after a broken start still be
            // copied whole.
            ++pos;
        } else {
            text.append(bytes, pos, length);
            pos += length;
        }
    }
    return text;
}

}  // namespace brevina
