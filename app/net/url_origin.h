// The origin of a URL, serialised as a page's location.origin gives it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevina {

// The serialised origin of an absolute http(s) URL: lower-case scheme and
// host, the port only when it is not the scheme's default
// ("https://localhost:8443"). Absent for other schemes and for text that is
// not an absolute URL.
std::optional<std::string> originOf(std::string_view url);

// The host of a URL such as "https://localhost:8443/x" (empty when there is none).
std::string hostOfUrl(std::string_view url);

// Whether `origin` (a page's location.origin) equals one of `trusted` (origins
// as originOf gives them). An opaque origin ("null") never matches.
bool isOriginIn(std::string_view origin, const std::vector<std::string>& trusted);

}  // namespace brevina
