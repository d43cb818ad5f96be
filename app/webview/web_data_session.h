// WebDataSession: where WebKit keeps what pages store, and for how long.
//
// One WebKit network session for every web view of the process, with its data
// in one known place below the application support directory:
//
//   web-data/data/            localStorage, IndexedDB, service workers, ...
//   web-data/cache/           the HTTP cache and other caches
//   web-data/cookies.sqlite   cookies, kept across starts (SQLite)
//   web-data/local-origin     the local origin whose data the session holds
//
// Per-origin data of the local server's earlier origins would otherwise pile
// up, one set per port: when the first local page of a start comes from
// another origin than the recorded one, the local host's data other than
// cookies (which do not depend on the port) is removed before the page loads.
//
// Proxies: WebKit's network process takes the system's proxy settings; the
// loopback hosts are kept off them through the environment it inherits (see
// keepLoopbackOffEnvironmentProxies). The desktop's settings reach it as they
// are; GNOME's default ignore list already holds the loopback hosts.
//
// Lives on the application's main thread (the GLib default context), for the
// whole process.
#pragma once

#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/gobject_ptr.h"

namespace brevina {

class WebDataSession {
public:
    static WebDataSession& instance();

    WebDataSession(const WebDataSession&) = delete;
    WebDataSession& operator=(const WebDataSession&) = delete;

    // The session for web views, made on first use. When the support directory
    // is unknown, WebKit's default session (its own directories).
    WebKitNetworkSession* session();

    // Runs `load` when the session is ready to load `url`: at once, or after
    // the data of an earlier local origin has been removed.
    void beforeLoad(const std::string& url, std::function<void()> load);

    // "web-data" below the support directory, or absent without one.
    static std::optional<std::filesystem::path> directory();

    // Removes the whole web data directory (while no instance runs); yields
    // false with a reason when that fails.
    static bool clearAll(std::string& failure);

private:
    WebDataSession() = default;
    void removeLocalData(std::string origin);
    void finishRemoval(const std::string& origin);

    GObjectPtr<WebKitNetworkSession> m_session;
    bool m_originChecked = false;
    bool m_removing = false;
    std::vector<std::function<void()>> m_waitingLoads;
};

}  // namespace brevina
