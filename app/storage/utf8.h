// UTF-8 helpers shared by the storage rules and the cipher.
#pragma once

#include <cstddef>
#include <string_view>

namespace brevina::utf8 {

// The length of the well-formed sequence that starts at text[pos] (1 to 4), or
// 0 when the bytes there are not one: a stray continuation byte, a truncated
// sequence, an overlong form, a surrogate or a code point above U+10FFFF.
std::size_t sequenceLength(std::string_view text, std::size_t pos);

// True when the whole text is well-formed UTF-8.
bool isValid(std::string_view text);

// The number of UTF-16 code units the text would take, malformed bytes
// counting one each: what a character count means in log-line accounting.
std::size_t utf16Length(std::string_view text);

}  // namespace brevina::utf8
