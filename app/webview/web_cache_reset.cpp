#include "app/webview/web_cache_reset.h"

#include <webkit/webkit.h>

#include "app/runtime/gio_awaiter.h"
#include "app/webview/web_data_session.h"

namespace brevina {

Task<void> clearWebViewCaches() {
    // The session that every web view of the program loads through.
    WebKitWebsiteDataManager* manager =
        webkit_network_session_get_website_data_manager(WebDataSession::instance().session());
    // Timespan 0: everything, whenever it was stored. Memory and disk caches
    // only; cookies, local storage and the like stay.
    co_await gioAsync(
        [manager](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
            webkit_website_data_manager_clear(
                manager,
                static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE),
                0, cancellable, callback, data);
        },
        [](GObject* source, GAsyncResult* result, GError** error) {
            return webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, error) !=
                   FALSE;
        });
}

}  // namespace brevina
