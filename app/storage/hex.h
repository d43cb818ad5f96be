// Hexadecimal text: bytes to lower-case pairs, and pairs of digits or letters
// a-f in either case back to bytes.
#pragma once

#include <string>
#include <string_view>

namespace brevina {

// The value of one hexadecimal digit (either case), or -1.
int hexDigitValue(char c);

// Lower-case hexadecimal pairs of `bytes`.
std::string encodeHex(std::string_view bytes);

// Raises std::invalid_argument for a text of odd length or a pair that is not hexadecimal.
std::string decodeHex(std::string_view text);

}  // namespace brevina
