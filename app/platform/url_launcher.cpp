#include "app/platform/url_launcher.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "app/runtime/gio_awaiter.h"

namespace brevina::platform {

namespace {

// A plain window with a web view showing `url`; GTK owns it until it is closed.
void openInAppWindow(const std::string& url) {
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
    gtk_window_set_title(GTK_WINDOW(window), url.c_str());
    GtkWidget* view = webkit_web_view_new();
    gtk_window_set_child(GTK_WINDOW(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

UrlLauncher& UrlLauncher::platformDefault() {
    static DesktopUrlLauncher launcher;
    return launcher;
}

Task<bool> DesktopUrlLauncher::launch(std::string url, LaunchMode mode) {
    if (mode == LaunchMode::inAppWebView || mode == LaunchMode::inAppBrowserView) {
        if (!gtk_is_initialized()) co_return false;
        openInAppWindow(url);
        co_return true;
    }
    try {
        auto call = gioAsync(
            [&url](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
                g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, c, cb, data);
            },
            [](GObject*, GAsyncResult* result, GError** error) {
                return g_app_info_launch_default_for_uri_finish(result, error) != FALSE;
            });
        const bool launched = co_await call;
        co_return launched;
    } catch (const GioError&) {
        // No handler for the scheme, or the handler failed to start: not opened.
    }
    co_return false;
}

}  // namespace brevina::platform
