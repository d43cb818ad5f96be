// HTTP tokens (field names, connection options) compare without regard to
// case: "Range" is "range", "Keep-Alive" is "keep-alive".
#pragma once

#include <glib.h>

#include <string_view>

namespace brevina {

inline bool sameToken(std::string_view a, std::string_view b) {
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace brevina
