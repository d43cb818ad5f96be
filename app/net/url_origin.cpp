/*
 * Parses URLs with GLib and reduces them to a serialised origin or a bare host, and checks an
 * origin for membership of a list. The check compares whole strings, so its list has to hold
 * origins in the form that originOf builds.
 */
#include "app/net/url_origin.h"

#include <glib.h>

#include <algorithm>

namespace brevina {

namespace {

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
    return text;
}

}  // namespace

std::optional<std::string> originOf(std::string_view url) {
    GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return std::nullopt;
    std::optional<std::string> origin;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    if (scheme && host && *host) {
        const std::string s = lowerCase(scheme);
        const int defaultPort = s == "https" ? 443 : s == "http" ? 80 : 0;
        if (defaultPort != 0) {
            std::string h = lowerCase(host);
            if (h.find(':') != std::string::npos) h = "[" + h + "]";  // IPv6 literal
            origin = s + "://" + h;
            const int port = g_uri_get_port(uri);
            if (port > 0 && port != defaultPort) *origin += ":" + std::to_string(port);
        }
    }
    g_uri_unref(uri);
    return origin;
}

std::string hostOfUrl(std::string_view url) {
    const std::string text(url);
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NON_DNS, nullptr);
    if (!uri) return {};
    const char* host = g_uri_get_host(uri);
    // The text is copied because the host belongs to uri, which is released next.
    std::string result = host ? host : "";
    g_uri_unref(uri);
    return result;
}

bool isOriginIn(std::string_view origin, const std::vector<std::string>& trusted) {
    if (origin.empty() || origin == "null") return false;
    return std::find(trusted.begin(), trusted.end(), origin) != trusted.end();
}

}  // namespace brevina
