#include "host/command_line.h"

#include <cstdio>
#include <optional>
#include <string>

#include "app/locale/translation.h"
#include "app/platform/package_info.h"
#include "app/platform/support_directory.h"
#include "app/webview/web_data_session.h"

namespace brevina::host {

namespace {

constexpr const char* programName = "Brevina_LMS_App";

// The option texts are marked for the catalogues; GLib's option parser looks
// them up in the program's default domain (the shell's) when it prints --help.
constexpr GOptionEntry options[] = {
    {"version", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, nullptr, trNoop("Print the version and the build number"),
     nullptr},
    {"support-dir", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, nullptr,
     trNoop("Print the application support directory (records and log files)"), nullptr},
    {"clear-web-data", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, nullptr,
     trNoop("Remove what pages stored in the web view (cookies, localStorage, IndexedDB, caches) and exit"), nullptr},
    {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
};

// Translators: keep the key names and the column layout; the description
// column starts at the 28th character.
constexpr const char* shortcuts = trNoop(
    "Keyboard shortcuts in the window:\n"
    "  Alt+Left                 back (as the mouse's back button): the course's own back step\n"
    "  Tab, Shift+Tab           move between the course's controls, or to \"Try Again\" on the error screen\n"
    "  Enter, Space             \"Try Again\" when the error screen shows (it has the focus when it appears)");

// Translators: keep the variable names, their values and the column layout.
constexpr const char* environment = trNoop(
    "Settings read from the environment:\n"
    "  BREVINA_CONFIG_MIRRORS   comma-separated configuration document URLs that replace the built-in mirrors\n"
    "  XDG_DATA_HOME            moves the support directory ($XDG_DATA_HOME/com.brevina.LmsApp)\n"
    "  BREVINA_LOG_TO_STDERR=1  also writes every log line to standard error\n"
    "  BREVINA_COLOR_SCHEME     dark or light: forces the shell's palette\n"
    "  BREVINA_CONTRAST         high or normal: forces the high-contrast palette on or off\n"
    "  BREVINA_LOCALE_DIR       where the translations are found (default: ../share/locale beside the program)\n"
    "  GSK_RENDERER             GTK's renderer (gl, ngl, cairo); unset, cairo on a software OpenGL rasteriser");

constexpr const char* logFiles = trNoop("The log files in the support directory are encrypted; brevina-logs prints them.");

int printSupportDirectory() {
    const std::optional<std::filesystem::path> directory = platform::applicationSupportDirectory();
    if (!directory) {
        std::fprintf(stderr, "%s: no support directory: neither XDG_DATA_HOME nor HOME is an absolute path\n",
                     programName);
        return 1;
    }
    std::printf("%s\n", directory->c_str());
    return 0;
}

// Whether a running instance holds the application's name on the session bus
// (without a bus, no instance can be found, and none is assumed).
bool instanceRuns() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", platform::applicationId), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

// Not while the program runs: its web view holds the files open.
int clearWebData() {
    if (instanceRuns()) {
        std::fprintf(stderr, "%s: the program is running; close it first\n", programName);
        return 1;
    }
    std::string failure;
    if (!WebDataSession::clearAll(failure)) {
        std::fprintf(stderr, "%s: web data not removed: %s\n", programName, failure.c_str());
        return 1;
    }
    std::printf("Removed %s\n", WebDataSession::directory()->c_str());
    return 0;
}

// -1 lets the start go on; any other value is the process's exit status.
gint onHandleLocalOptions(GApplication*, GVariantDict* parsed, gpointer) {
    if (g_variant_dict_contains(parsed, "version")) {
        const platform::PackageInfo info = platform::packageInfo();
        std::printf("%s %s (build %s)\n", programName, info.version.c_str(), info.buildNumber.c_str());
        return 0;
    }
    if (g_variant_dict_contains(parsed, "support-dir")) return printSupportDirectory();
    if (g_variant_dict_contains(parsed, "clear-web-data")) return clearWebData();
    // GTK would print a warning and abort later; one plain line serves better.
    if (!gtk_init_check()) {
        std::fprintf(stderr, "%s: cannot open a display (DISPLAY and WAYLAND_DISPLAY name none that answers); "
                             "run it in a desktop session or under xvfb-run\n",
                     programName);
        return 1;
    }
    return -1;
}

}  // namespace

void installCommandLine(GtkApplication* application) {
    g_application_add_main_option_entries(G_APPLICATION(application), options);
    g_application_set_option_context_summary(
        G_APPLICATION(application),
        tr(trNoop("The Brevina desktop shell: shows web courses downloaded from the configured mirrors.")));
    const std::string description = std::string(tr(shortcuts)) + "\n\n" + tr(environment) + "\n\n" + tr(logFiles);
    g_application_set_option_context_description(G_APPLICATION(application), description.c_str());
    g_signal_connect(application, "handle-local-options", G_CALLBACK(onHandleLocalOptions), nullptr);
}

}  // namespace brevina::host
