// The origin of a URL, serialised as a page's location.origin gives it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brevina {

// The serialised origin of an absolute http(s) URL: lower-case scheme and
// host, the port only when it is not the scheme's default
// ("https://localhost:8443"). Absent for other schemes and for text that is
// not an absolute URL.
std::optional<std::string> originOf(std::string_view url);

}  // namespace brevina
