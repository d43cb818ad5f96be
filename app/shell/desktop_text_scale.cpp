/*
 * Divides GTK's font resolution by the usual one and writes the quotient to a web view's zoom,
 * once at the call and again whenever the setting changes.
 */
#include "app/shell/desktop_text_scale.h"

#include <webkit/webkit.h>

namespace brevina {

namespace {

constexpr int usualDpi = 96 * 1024;  // gtk-xft-dpi counts 1/1024 dots per inch

void applyZoom(GtkWidget* webView) {
    const double scale = desktopTextScale();
    if (webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(webView)) != scale)
        webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(webView), scale);
}

}  // namespace

double desktopTextScale() {
    int dpi = 0;
    g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &dpi, nullptr);
    // A setting of 147456 (144 * 1024) gives 1.5.
    return dpi > 0 ? static_cast<double>(dpi) / usualDpi : 1.0;  // -1: GTK's default
}

void followDesktopTextScale(GtkWidget* webView) {
    applyZoom(webView);
    // The connection ends with `webView`, so the callback never receives a destroyed view.
    g_signal_connect_object(gtk_settings_get_default(), "notify::gtk-xft-dpi",
                            G_CALLBACK(+[](GObject*, GParamSpec*, gpointer view) { applyZoom(GTK_WIDGET(view)); }),
                            webView, GConnectFlags(0));
}

}  // namespace brevina
