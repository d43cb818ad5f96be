/*
 * Two checks on URL text, with no state kept between calls. decideNavigation lower-cases the URL,
 * asks isInspectionUrl and turns a match into a logged cancellation, while isUnderSdkDirectory
 * parses the URL and compares its path with a prefix.
 */
#include "app/webview/web_view_policy.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "app/logging/logger.h"

namespace brevina {

bool isInspectionUrl(std::string_view lowerCaseUrl) {
    static constexpr std::array<std::string_view, 4> prefixes{"chrome://", "chrome-devtools://", "devtools://",
                                                               "edge://"};
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view prefix) { return lowerCaseUrl.starts_with(prefix); });
}

NavigationDecision decideNavigation(std::string_view url) {
    std::string lower(url);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!isInspectionUrl(lower)) return NavigationDecision::allow;
    Logger::warn(LogTag::appShell, "Blocked navigation to inspection URL: " + lower);
    return NavigationDecision::cancel;
}

bool isUnderSdkDirectory(std::string_view url, std::string_view directory) {
    if (directory.empty()) return false;
    // The encoded flag leaves percent escapes in the path undecoded, so the scan for them below
    // still finds them.
    GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return false;
    const std::string path = g_uri_get_path(uri);
    g_uri_unref(uri);
    // The closing slash keeps sibling names apart: directory "a" gives "/sdk/a/", which
    // "/sdk/ab/x.html" does not start with.
    const std::string prefix = "/sdk/" + std::string(directory) + "/";
    if (!path.starts_with(prefix)) return false;
    // g_uri_parse has removed dot segments; an encoded dot, slash or
    // backslash could still climb out on the server's side, and no page of a
    // bundle needs one.
    std::string lower = path;
    // Hex digits may come in either case; "%2E" becomes "%2e", so one spelling of each escape is
    // enough below.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
    for (const char* encoded : {"%2e", "%2f", "%5c"})
        if (lower.find(encoded) != std::string::npos) return false;
    return true;
}

}  // namespace brevina
