/*
 * Builds one style sheet from a palette and the common rules, and reloads it into a single CSS
 * provider when the wanted look changes. Desktop settings arrive from the settings portal over
 * D-Bus, first as replies to one read per setting, later as change signals, and both pass through
 * the same function. Colour scheme, animations and text scale are written into GtkSettings, where
 * a changed dark preference comes back as a notify signal that rebuilds the sheet. Contrast is
 * kept in the shared state instead and rebuilds it directly.
 */
#include "app/shell/shell_screen_theme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace brevina {

namespace {

constexpr const char* resourceDir = "/com/brevina/LmsApp/app/shell/";

// Copies a bundled resource into a string; a name that is not found gives empty text. The bytes
// are released only after the copy, since `data` points into them.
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

// The two `forced` members stay empty unless the environment names a known value; once set, they
// win over the desktop and GTK.
struct Theme {
    GtkCssProvider* provider = nullptr;
    std::optional<bool> forced;          // from BREVINA_COLOR_SCHEME
    std::optional<bool> forcedContrast;  // from BREVINA_CONTRAST
    bool portalHighContrast = false;     // the desktop asked for high contrast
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

// GTK's high-contrast themes are named HighContrast and HighContrastInverse.
bool highContrastTheme() {
    gchar* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name, nullptr);
    const bool high = name && g_str_has_prefix(name, "HighContrast");
    g_free(name);
    return high;
}

// Needs the provider to exist. Without an override, high contrast holds when either the portal or
// the theme name asks for it. Dark with high contrast picks shell_screen_dark_high_contrast.css,
// light without it shell_screen_light.css.
void applyPalette() {
    const bool dark = theme().forced.value_or(prefersDark());
    const bool high = theme().forcedContrast.value_or(theme().portalHighContrast || highContrastTheme());
    const std::string palette = std::string("shell_screen_") + (dark ? "dark" : "light") +
                                (high ? "_high_contrast" : "") + ".css";
    // The palette comes first, so on equal specificity the common rules win.
    const std::string css = resource(palette.c_str()) + resource("shell_screen.css");
    gtk_css_provider_load_from_data(theme().provider, css.c_str(), static_cast<gssize>(css.size()));
}

// The desktop settings the shell follows, each as namespace and key.
struct PortalSetting {
    const char* ns;
    const char* key;
};
constexpr PortalSetting followedSettings[] = {
    {"org.freedesktop.appearance", "color-scheme"},
    {"org.freedesktop.appearance", "contrast"},
    {"org.gnome.desktop.a11y.interface", "high-contrast"},
    {"org.gnome.desktop.interface", "enable-animations"},
    {"org.gnome.desktop.interface", "text-scaling-factor"},
};

// One desktop setting into GTK's settings (or the palette's contrast):
// "color-scheme" 1 prefers dark, 2 light, 0 no preference; "contrast" 1 is
// high; the reduced-motion switch turns GTK's animations off; the text
// scaling factor becomes GTK's font resolution (96 dpi at 1).
void followSetting(const char* ns, const char* key, GVariant* value) {
    if (!value) return;
    GVariant* inner = g_variant_ref(value);
    // The value may come wrapped in one or more variants. Each turn unwraps one and drops the
    // outer reference, so `inner` stays the one reference to release at the end.
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    GtkSettings* settings = gtk_settings_get_default();
    const std::string name = std::string(ns) + " " + key;
    const bool isUint = g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32);
    const bool isBool = g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN);
    if (name == "org.freedesktop.appearance color-scheme" && isUint) {
        // Only 1 gives dark; 0, 2 and other numbers turn the preference off. The palette is not
        // reapplied here: the notify handler connected in installShellTheme does that.
        if (!theme().forced)
            g_object_set(settings, "gtk-application-prefer-dark-theme", g_variant_get_uint32(inner) == 1, nullptr);
    } else if ((name == "org.freedesktop.appearance contrast" && isUint) ||
               (name == "org.gnome.desktop.a11y.interface high-contrast" && isBool)) {
        const bool high = isUint ? g_variant_get_uint32(inner) == 1 : g_variant_get_boolean(inner);
        if (high != theme().portalHighContrast) {
            theme().portalHighContrast = high;
            applyPalette();
        }
    } else if (name == "org.gnome.desktop.interface enable-animations" && isBool) {
        g_object_set(settings, "gtk-enable-animations", g_variant_get_boolean(inner), nullptr);
    } else if (name == "org.gnome.desktop.interface text-scaling-factor" &&
               g_variant_is_of_type(inner, G_VARIANT_TYPE_DOUBLE)) {
        const double factor = g_variant_get_double(inner);
        // The property counts 1024ths of a dot per inch: a factor of 1.25 gives 1.25 * 96 * 1024 =
        // 122880. Factors outside 0.5 to 4, NaN included, leave the current value.
        if (factor >= 0.5 && factor <= 4) g_object_set(settings, "gtk-xft-dpi", int(factor * 96 * 1024), nullptr);
    }
    g_variant_unref(inner);
}

void onPortalRead(GObject* source, GAsyncResult* result, gpointer data) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (!reply) return;  // no portal, or not this setting: GTK's own setting stands
    const auto* setting = static_cast<const PortalSetting*>(data);
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    followSetting(setting->ns, setting->key, value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
}

void onPortalChanged(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                     gpointer) {
    const char* ns = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    // "&s" borrows the strings from `parameters`, so they are not freed, while "v" gives a
    // reference that must be released.
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    if (ns && key) followSetting(ns, key, value);
    if (value) g_variant_unref(value);
}

void askPortal() {
    theme().bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!theme().bus) return;
    // Subscribed before the reads are sent, so a change made while a read is under way is still
    // heard.
    theme().portalSubscription = g_dbus_connection_signal_subscribe(
        theme().bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings", "SettingChanged",
        "/org/freedesktop/portal/desktop", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onPortalChanged, nullptr, nullptr);
    // The replies come later through the main loop, in onPortalRead. Each call carries a pointer
    // to its entry in the constant array, which lives as long as the process. A read gives up
    // after 2000 ms.
    for (const PortalSetting& setting : followedSettings)
        g_dbus_connection_call(theme().bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                               "org.freedesktop.portal.Settings", "ReadOne",
                               g_variant_new("(ss)", setting.ns, setting.key), G_VARIANT_TYPE("(v)"),
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, onPortalRead,
                               const_cast<PortalSetting*>(&setting));
}

}  // namespace

void installShellTheme(GdkDisplay* display) {
    // The provider doubles as the mark that the theme is installed; a null display leaves it
    // unset, so a later call with a real one still works.
    if (theme().provider || !display) return;
    theme().provider = gtk_css_provider_new();
    if (const char* scheme = std::getenv("BREVINA_COLOR_SCHEME")) {
        if (std::string(scheme) == "dark") theme().forced = true;
        if (std::string(scheme) == "light") theme().forced = false;
    }
    if (const char* contrast = std::getenv("BREVINA_CONTRAST")) {
        if (std::string(contrast) == "high") theme().forcedContrast = true;
        if (std::string(contrast) == "normal") theme().forcedContrast = false;
    }
    if (theme().forced)
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", *theme().forced, nullptr);
    askPortal();
    applyPalette();
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(theme().provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // Connected after the first applyPalette, so the property set above does not build the sheet
    // twice.
    for (const char* signal : {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"})
        g_signal_connect(gtk_settings_get_default(), signal,
                         G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) { applyPalette(); }), nullptr);
}

}  // namespace brevina
