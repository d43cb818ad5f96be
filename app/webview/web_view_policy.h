// Small rules of the web view: inspection URLs, which navigations go ahead, and
// the origins that may reach the bridge.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/net/url_origin.h"

namespace brevina {

// Whether a lower-cased URL opens a browser's inspection tools
// ("chrome://", "chrome-devtools://", "devtools://", "edge://").
bool isInspectionUrl(std::string_view lowerCaseUrl);

enum class NavigationDecision { allow, cancel };

// Navigations to inspection URLs (in any case) are cancelled with a warn line;
// everything else goes ahead.
NavigationDecision decideNavigation(std::string_view url);

// Whether `url` is a page below "/sdk/<directory>/" of its origin: the
// path, as sent, starts with that prefix (no dot segment may climb out of it).
bool isUnderSdkDirectory(std::string_view url, std::string_view directory);


}  // namespace brevina
