/*
 * Builds the ordered list of configuration document URLs. The environment variable's text, when it
 * holds more than blanks, is split at commas and filtered by scheme and host; otherwise the
 * built-in hosts are turned into https URLs, which skip that filter. Both paths share one
 * splitter, so blanks and empty entries are dropped alike and order is kept.
 */
#include "app/config/mirror_list.h"

#include <gio/gio.h>
#include <glib.h>
#include <strings.h>

#include <cstdlib>

#include "app/logging/logger.h"
#include "app/runtime/gobject_ptr.h"

namespace brevina {

namespace {

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    // Text of blanks alone ends here: substr with npos as its start would throw.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// The non-empty, trimmed entries of a comma-separated list.
std::vector<std::string> splitList(std::string_view list) {
    std::vector<std::string> entries;
    while (true) {
        const auto comma = list.find(',');
        // Without a comma, npos as the length takes the rest of the list. So "a, ,b" gives "a" and
        // "b": the middle entry trims to nothing.
        const std::string_view entry = trimmed(list.substr(0, comma));
        if (!entry.empty()) entries.emplace_back(entry);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return entries;
}

bool isLoopbackHost(const char* host) {
    if (g_ascii_strcasecmp(host, "localhost") == 0) return true;
    // Parses literal addresses only and looks up no names, so any host name other than localhost
    // gives null and is refused.
    GObjectPtr<GInetAddress> address = adoptGObject(g_inet_address_new_from_string(host));
    return address && g_inet_address_get_is_loopback(address.get());
}

}  // namespace

std::vector<std::string> mirrorUrlsFromHosts(std::string_view commaSeparatedHosts) {
    std::vector<std::string> urls;
    for (const auto& host : splitList(commaSeparatedHosts)) urls.push_back("https://" + host + std::string(configDocumentPath));
    return urls;
}

bool isAcceptableMirrorUrl(std::string_view url) {
    GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return false;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    bool acceptable = false;
    if (host && *host) {
        if (g_ascii_strcasecmp(scheme, "https") == 0)
            acceptable = true;
        else if (g_ascii_strcasecmp(scheme, "http") == 0)
            acceptable = isLoopbackHost(host);
    }
    // The scheme and host strings belong to the parsed URI, so it is released only after the
    // comparisons.
    g_uri_unref(uri);
    return acceptable;
}

std::vector<std::string> mirrorUrlsFromSetting(std::string_view commaSeparatedUrls) {
    std::vector<std::string> urls;
    for (auto& url : splitList(commaSeparatedUrls)) {
        if (isAcceptableMirrorUrl(url)) {
            urls.push_back(std::move(url));
            continue;
        }
        Logger::warn(LogTag::app, std::string("Mirror list: skipped \"") + url + "\" from " + configMirrorsVariable +
                                      " (only https, or http to a loopback host)");
    }
    return urls;
}

std::vector<std::string> configuredMirrorUrls() {
    const char* setting = std::getenv(configMirrorsVariable);
    // Blanks alone count as unset. A setting of "," does not: it yields no entries, so the error
    // is logged and the empty list returned, without falling back to the built-in hosts.
    if (!setting || trimmed(setting).empty()) return mirrorUrlsFromHosts();
    std::vector<std::string> urls = mirrorUrlsFromSetting(setting);
    if (urls.empty())
        Logger::error(LogTag::app, std::string("Mirror list: ") + configMirrorsVariable + " holds no usable URL");
    return urls;
}

}  // namespace brevina
