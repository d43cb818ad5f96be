// Bytes received from outside as page text: well-formed UTF-8 is kept, every
// malformed byte becomes U+FFFD, so the text always encodes as JSON.
#pragma once

#include <string>
#include <string_view>

namespace brevina {

std::string decodeUtf8Lossy(std::string bytes);

}  // namespace brevina
