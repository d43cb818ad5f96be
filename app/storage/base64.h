// Standard base64 ("+" and "/", "=" padding, no line breaks), strict on input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brevina::base64 {

std::string encode(std::string_view bytes);

// The decoded bytes, or absent when the text is not canonical base64: a length
// that is not a multiple of four, a character outside the alphabet (line
// breaks and blanks included), or padding anywhere but at the end.
std::optional<std::string> decode(std::string_view text);

}  // namespace brevina::base64
