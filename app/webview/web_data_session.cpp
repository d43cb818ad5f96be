/*
 * Owns the network session that web views load through and keeps its website data matched to the
 * current local origin. A page load is handed in as a callback. The first loopback load compares
 * its origin with the one recorded on disk; if they differ, loads queue while the local host's
 * data is removed asynchronously, then the new origin is recorded and the queue runs. The session
 * is created on first use, and the queue and flags carry no lock, so calls belong on one thread.
 */
#include "app/webview/web_data_session.h"

#include <system_error>
#include <utility>

#include "app/logging/logger.h"
#include "app/net/local_proxy_bypass.h"
#include "app/platform/support_directory.h"
#include "app/runtime/file_io.h"
#include "app/webview/web_view_policy.h"

namespace brevina {

namespace {

// The local server's host name in page URLs; WebKit names its website data by host.
constexpr const char* localHost = "localhost";

// Cookies do not depend on the port: they stay when the local origin changes.
constexpr WebKitWebsiteDataTypes perOriginTypes =
    static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_ALL & ~WEBKIT_WEBSITE_DATA_COOKIES);

// Lies beside the session's data and cache directories, so clearAll deletes the record along with
// them.
std::filesystem::path originRecord(const std::filesystem::path& directory) { return directory / "local-origin"; }

}  // namespace

WebDataSession& WebDataSession::instance() {
    static WebDataSession session;
    return session;
}

std::optional<std::filesystem::path> WebDataSession::directory() {
    const std::optional<std::filesystem::path> support = platform::applicationSupportDirectory();
    if (!support) return std::nullopt;
    return *support / "web-data";
}

// Creates the session once and returns a borrowed pointer afterwards; m_session keeps the
// reference.
WebKitNetworkSession* WebDataSession::session() {
    if (m_session) return m_session.get();
    const std::optional<std::filesystem::path> root = directory();
    if (!root) {
        // The default session belongs to WebKit, so a reference is added to balance the one that
        // m_session releases. The session made below is already owned and is adopted instead.
        m_session = GObjectPtr<WebKitNetworkSession>(webkit_network_session_get_default(), Adopt::addReference);
        return m_session.get();
    }
    try {
        platform::ensurePrivateDirectory(*root);
    } catch (const std::exception& error) {
        Logger::error(LogTag::appShell, "Web data directory " + root->string(), error.what());
    }
    const std::string data = (*root / "data").string();
    const std::string cache = (*root / "cache").string();
    m_session = adoptGObject(webkit_network_session_new(data.c_str(), cache.c_str()));
    const std::string cookies = (*root / "cookies.sqlite").string();
    // Set before the session is handed out, so that cookies are persistent from the first load.
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(m_session.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return m_session.get();
}

// Runs `load` either before returning or later from finishRemoval, so whatever it captures must
// survive the wait. With port 4000 recorded and a page on port 5000, the load is queued and
// removal starts; a second page requested meanwhile joins the queue behind it.
void WebDataSession::beforeLoad(const std::string& url, std::function<void()> load) {
    // This test comes first because m_originChecked is already true during a removal, and the next
    // test would let the load through.
    if (m_removing) {
        m_waitingLoads.push_back(std::move(load));
        return;
    }
    // A page on another host passes without using up the check, which is left for the first
    // loopback page.
    if (m_originChecked || !isLoopbackHost(hostOfUrl(url)) || !directory()) {
        load();
        return;
    }
    m_originChecked = true;
    const std::optional<std::string> origin = originOf(url);
    const std::optional<std::string> recorded = readFileIfExistsNow(originRecord(*directory()));
    // With no record yet, `recorded` is empty and differs from any origin, so the removal runs
    // then too.
    if (!origin || recorded == origin) {
        load();
        return;
    }
    // Queued before the removal starts, so that finishRemoval finds it.
    m_waitingLoads.push_back(std::move(load));
    removeLocalData(*origin);
}

// Finds the local host's entry among the session's website data and removes
// all of it but cookies; the loads that wait run afterwards, whatever happened.
void WebDataSession::removeLocalData(std::string origin) {
    // Stays set across both asynchronous steps, listing and removing, until finishRemoval clears
    // it.
    m_removing = true;
    struct Removal {
        WebDataSession* owner;
        std::string origin;
    };
    WebKitWebsiteDataManager* manager = webkit_network_session_get_website_data_manager(session());
    webkit_website_data_manager_fetch(
        manager, perOriginTypes, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* removal = static_cast<Removal*>(data);
            auto* manager = WEBKIT_WEBSITE_DATA_MANAGER(source);
            GError* error = nullptr;
            GList* all = webkit_website_data_manager_fetch_finish(manager, result, &error);
            GList* local = nullptr;
            for (GList* item = all; item; item = item->next) {
                auto* entry = static_cast<WebKitWebsiteData*>(item->data);
                if (g_strcmp0(webkit_website_data_get_name(entry), localHost) == 0)
                    local = g_list_prepend(local, webkit_website_data_ref(entry));
            }
            g_list_free_full(all, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
            if (error) {
                Logger::warn(LogTag::appShell, std::string("Web data of earlier local origins not listed: ") +
                                                   error->message);
                g_error_free(error);
            }
            // Reached with no match and also after a failed listing, whose list is empty; either
            // way the waiting loads are released here. `removal` is freed on this path or in the
            // inner callback, never in both.
            if (!local) {
                removal->owner->finishRemoval(removal->origin);
                delete removal;
                return;
            }
            webkit_website_data_manager_remove(
                manager, perOriginTypes, local, nullptr,
                +[](GObject* source, GAsyncResult* result, gpointer data) {
                    auto* removal = static_cast<Removal*>(data);
                    GError* error = nullptr;
                    if (!webkit_website_data_manager_remove_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                                   &error)) {
                        Logger::warn(LogTag::appShell, std::string("Web data of earlier local origins kept: ") +
                                                           (error ? error->message : "unknown error"));
                        g_clear_error(&error);
                    } else {
                        Logger::info(LogTag::appShell, "Removed the web data of earlier local origins");
                    }
                    removal->owner->finishRemoval(removal->origin);
                    delete removal;
                },
                removal);
            g_list_free_full(local, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
        },
        new Removal{this, std::move(origin)});
}

// The directory is dereferenced unchecked because beforeLoad starts a removal only when there is
// one.
void WebDataSession::finishRemoval(const std::string& origin) {
    try {
        writeFileAtomicallyNow(originRecord(*directory()), origin);
    } catch (const std::exception& error) {
        Logger::warn(LogTag::appShell, std::string("Local origin not recorded: ") + error.what());
    }
    // Cleared before the loads run, so that one calling beforeLoad again loads at once instead of
    // queueing.
    m_removing = false;
    // The queue is moved out first, so a callback that touches m_waitingLoads cannot disturb this
    // loop.
    for (auto& load : std::exchange(m_waitingLoads, {})) load();
}

bool WebDataSession::clearAll(std::string& failure) {
    const std::optional<std::filesystem::path> root = directory();
    if (!root) {
        failure = "no support directory";
        return false;
    }
    std::error_code error;
    // A directory that does not exist is no error here, so clearing twice succeeds both times.
    std::filesystem::remove_all(*root, error);
    if (error) {
        failure = root->string() + ": " + error.message();
        return false;
    }
    return true;
}

}  // namespace brevina
