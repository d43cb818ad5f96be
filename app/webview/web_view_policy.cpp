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

std::optional<std::string> originOf(std::string_view url) {
    GError* error = nullptr;
    GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, &error);
    if (!uri) {
        g_clear_error(&error);
        return std::nullopt;
    }
    std::optional<std::string> origin;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    if (scheme && host && *host) {
        std::string s = scheme;
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
        const int defaultPort = s == "https" ? 443 : s == "http" ? 80 : 0;
        if (defaultPort != 0) {
            std::string h = host;
            std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
            if (h.find(':') != std::string::npos) h = "[" + h + "]";  // IPv6 literal
            origin = s + "://" + h;
            const int port = g_uri_get_port(uri);
            if (port > 0 && port != defaultPort) *origin += ":" + std::to_string(port);
        }
    }
    g_uri_unref(uri);
    return origin;
}

bool isOriginIn(std::string_view origin, const std::vector<std::string>& trusted) {
    if (origin.empty() || origin == "null") return false;
    return std::find(trusted.begin(), trusted.end(), origin) != trusted.end();
}

}  // namespace brevina
