// Percent-decoding of a URI component, strict about its input.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace brevina {

class PercentDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Replaces every "%XX" escape by its byte; a "+" stays a plus sign. Raises
// PercentDecodingError on a "%" not followed by two hexadecimal digits and when
// the decoded bytes are not UTF-8 text.
std::string percentDecodeComponent(std::string_view encoded);

}  // namespace brevina
