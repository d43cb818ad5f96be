/*
 * Turns GNOME's manual proxy configuration into a WebKit settings object. The session type, the
 * installed schema and the proxy mode are checked in that order, and the first that does not fit
 * ends the work with null. Otherwise the ignore list is built first, because WebKit takes it
 * together with the default proxy, and the proxies of single schemes are added afterwards.
 */
#include "app/webview/desktop_proxy_settings.h"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>

#include "app/runtime/gobject_ptr.h"

namespace brevina {

namespace {

constexpr const char* proxySchema = "org.gnome.system.proxy";

// The variable is a colon-separated list, so "ubuntu:GNOME" matches through its second name.
bool isGnomeSession() {
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    if (!desktops) return false;
    gchar** names = g_strsplit(desktops, ":", -1);
    bool gnome = false;
    for (gchar** name = names; *name; ++name)
        if (g_ascii_strcasecmp(*name, "GNOME") == 0) gnome = true;
    g_strfreev(names);
    return gnome;
}

// Has to precede g_settings_new, which aborts the process when the schema is not installed.
bool hasSchema(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
    if (!schema) return false;
    g_settings_schema_unref(schema);
    return true;
}

// "scheme://host:port" of one of the schema's children, or "" when its host is empty.
std::string proxyUri(GSettings* settings, const char* child, const char* scheme) {
    GObjectPtr<GSettings> part = adoptGObject(g_settings_get_child(settings, child));
    gchar* host = g_settings_get_string(part.get(), "host");
    const int port = g_settings_get_int(part.get(), "port");
    std::string uri;
    // A host with port 0 counts as unset, just like an empty host.
    if (host && *host && port > 0) uri = std::string(scheme) + "://" + host + ":" + std::to_string(port);
    g_free(host);
    return uri;
}

}  // namespace

std::vector<std::string> ignoreHostsWithLoopback(std::vector<std::string> desktopEntries) {
    // The entries are appended without a search for duplicates; the /8 range covers every
    // 127.x.x.x address.
    for (const char* host : {"localhost", "*.localhost", "127.0.0.0/8", "::1"}) desktopEntries.emplace_back(host);
    return desktopEntries;
}

WebKitNetworkProxySettings* desktopManualProxySettings() {
    if (!isGnomeSession() || !hasSchema(proxySchema)) return nullptr;
    GObjectPtr<GSettings> settings = adoptGObject(g_settings_new(proxySchema));
    gchar* mode = g_settings_get_string(settings.get(), "mode");
    const bool manual = mode && std::strcmp(mode, "manual") == 0;
    g_free(mode);
    if (!manual) return nullptr;

    std::vector<std::string> desktopEntries;
    gchar** ignored = g_settings_get_strv(settings.get(), "ignore-hosts");
    for (gchar** entry = ignored; entry && *entry; ++entry) desktopEntries.emplace_back(*entry);
    g_strfreev(ignored);
    const std::vector<std::string> ignore = ignoreHostsWithLoopback(std::move(desktopEntries));
    std::vector<const char*> ignoreList;
    // These pointers borrow from the strings in `ignore`, which must stay unchanged and alive
    // until WebKit has been given the list.
    for (const auto& entry : ignore) ignoreList.push_back(entry.c_str());
    // WebKit finds the end of the array by this null.
    ignoreList.push_back(nullptr);

    // As GIO's GNOME resolver reads them: SOCKS, when set, for every scheme
    // without a proxy of its own; HTTP for http, HTTPS for https, FTP for ftp.
    const std::string socks = proxyUri(settings.get(), "socks", "socks");
    WebKitNetworkProxySettings* proxies =
        webkit_network_proxy_settings_new(socks.empty() ? nullptr : socks.c_str(), ignoreList.data());
    // The first name picks the settings child and the second the traffic it serves. The proxy
    // itself is addressed over http in all three cases, even for https and ftp pages.
    for (const auto& [child, scheme] : {std::pair{"http", "http"}, std::pair{"https", "https"}, std::pair{"ftp", "ftp"}}) {
        const std::string uri = proxyUri(settings.get(), child, "http");
        if (!uri.empty()) webkit_network_proxy_settings_add_proxy_for_scheme(proxies, scheme, uri.c_str());
    }
    return proxies;
}

}  // namespace brevina
