// Small rules of the web view: inspection URLs, which navigations go ahead, and
// the origins that may reach the bridge.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevina {

// Whether a lower-cased URL opens a browser's inspection tools
// ("chrome://", "chrome-devtools://", "devtools://", "edge://").
bool isInspectionUrl(std::string_view lowerCaseUrl);

enum class NavigationDecision { allow, cancel };

// Navigations to inspection URLs (in any case) are cancelled with a warn line;
// everything else goes ahead.
NavigationDecision decideNavigation(std::string_view url);

// The serialised origin of an absolute http(s) URL, as a page's
// location.origin gives it: lower-case scheme and host, the port only when it
// is not the scheme's default ("https://localhost:8443"). Absent for other
// schemes and for text that is not an absolute URL.
std::optional<std::string> originOf(std::string_view url);

// Whether `origin` (a page's location.origin) equals one of `trusted` (origins
// as originOf gives them). An opaque origin ("null") never matches.
bool isOriginIn(std::string_view origin, const std::vector<std::string>& trusted);

}  // namespace brevina
