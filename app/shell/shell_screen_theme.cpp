#include "app/shell/shell_screen_theme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace brevina {

namespace {

constexpr const char* resourceDir = "/com/brevina/LmsApp/app/shell/";

std::string resource(const char* name) {
    GBytes* bytes = g_resources_lookup_data((std::string(resourceDir) + name).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE,
                                            nullptr);
    if (!bytes) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data, size);
    g_bytes_unref(bytes);
    return text;
}

struct Theme {
    GtkCssProvider* provider = nullptr;
    std::optional<bool> forced;  // from BREVINA_COLOR_SCHEME
    GDBusConnection* bus = nullptr;
    guint portalSubscription = 0;
};

Theme& theme() {
    static auto* t = new Theme();
    return *t;
}

bool prefersDark() {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
}

void applyPalette() {
    const bool dark = theme().forced.value_or(prefersDark());
    const std::string css = resource(dark ? "shell_screen_dark.css" : "shell_screen_light.css") +
                            resource("shell_screen.css");
    gtk_css_provider_load_from_data(theme().provider, css.c_str(), static_cast<gssize>(css.size()));
}

// The portal's "color-scheme": 1 prefers dark, 2 prefers light, 0 no preference.
void followColorScheme(GVariant* value) {
    if (!value) return;
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
        const guint32 scheme = g_variant_get_uint32(inner);
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", scheme == 1, nullptr);
    }
    g_variant_unref(inner);
}

void onPortalRead(GObject* source, GAsyncResult* result, gpointer) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (!reply) return;  // no portal: GTK's own setting stands
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    followColorScheme(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
}

void onPortalChanged(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                     gpointer) {
    const char* ns = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0)
        followColorScheme(value);
    if (value) g_variant_unref(value);
}

void askPortal() {
    theme().bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!theme().bus) return;
    theme().portalSubscription = g_dbus_connection_signal_subscribe(
        theme().bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings", "SettingChanged",
        "/org/freedesktop/portal/desktop", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onPortalChanged, nullptr, nullptr);
    g_dbus_connection_call(theme().bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.Settings", "ReadOne",
                           g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, onPortalRead, nullptr);
}

}  // namespace

void installShellTheme(GdkDisplay* display) {
    if (theme().provider || !display) return;
    theme().provider = gtk_css_provider_new();
    if (const char* scheme = std::getenv("BREVINA_COLOR_SCHEME")) {
        if (std::string(scheme) == "dark") theme().forced = true;
        if (std::string(scheme) == "light") theme().forced = false;
    }
    if (theme().forced) {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", *theme().forced, nullptr);
    } else {
        askPortal();
    }
    applyPalette();
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(theme().provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_signal_connect(gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme",
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) { applyPalette(); }), nullptr);
}

}  // namespace brevina
