// Brevina_LMS_App: the host program. A GtkApplication with the id
// com.brevina.LmsApp keeps one instance: a second start hands its activation
// to the running one, which presents its window, and exits. The first start
// creates the main window, installs the native method channels and the window
// controls, and runs the application library's entry on the GLib loop.
//
// The command line (--version, --support-dir, --help, the check for a
// display) is in host/command_line.h.
//
// BREVINA_LOG_TO_STDERR=1 also writes every log line to standard error (for
// diagnostics and the end-to-end tests; the encrypted log files get them too).
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/locale/translation.h"
#include "app/logging/logger.h"
#include "app/net/local_proxy_bypass.h"
#include "app/platform/binary_messenger.h"
#include "app/platform/free_space.h"
#include "app/runtime/async_scope.h"
#include "app/shell/entry.h"
#include "app/shell/frame_memory.h"
#include "app/shell/renderer_choice.h"
#include "host/command_line.h"
#include "host/device_channel_handlers.h"
#include "host/main_window.h"

namespace {

struct Host {
    GtkWindow* window = nullptr;
    brevina::platform::InProcessMessenger messenger;
    std::unique_ptr<brevina::host::DeviceChannelHandlers> channels;
    std::unique_ptr<brevina::host::MainWindowControls> windowControls;
};

Host& host() {
    static auto* h = new Host();
    return *h;
}

brevina::Task<void> runEntry(GtkWindow* window) {
    try {
        co_await brevina::appMain(window);
    } catch (const std::exception& e) {
        // The screen stays up; the error is reported and the process goes on.
        std::fprintf(stderr, "Brevina_LMS_App: start-up error: %s\n", e.what());
    }
}

std::int64_t monitorCount() {
    GdkDisplay* display = gdk_display_get_default();
    return display ? g_list_model_get_n_items(gdk_display_get_monitors(display)) : 0;
}

void installChannels(GtkApplication* application) {
    auto& h = host();
    brevina::host::DeviceChannelHandlers::Platform platform;
    platform.inhibitIdle = [application] {
        return gtk_application_inhibit(application, host().window, GTK_APPLICATION_INHIBIT_IDLE,
                                       brevina::tr("Brevina keeps the display on"));
    };
    platform.uninhibit = [application](unsigned cookie) { gtk_application_uninhibit(application, cookie); };
    platform.freeSpaceMiB = [] { return brevina::platform::homeFreeSpaceMiB(); };
    platform.displayCount = monitorCount;
    h.channels = std::make_unique<brevina::host::DeviceChannelHandlers>(std::move(platform));
    h.channels->install(h.messenger);
    brevina::platform::BinaryMessenger::install(&h.messenger);
}

void onActivate(GtkApplication* application, gpointer) {
    auto& h = host();
    if (h.window) {
        gtk_window_present(h.window);
        return;
    }
    // GTK picks a window's renderer when it first realises one.
    brevina::chooseRenderer(gdk_display_get_default());
    // The cairo renderer's full-window frames then reuse their buffers.
    const char* renderer = std::getenv("GSK_RENDERER");
    if (renderer && std::strcmp(renderer, "cairo") == 0) brevina::keepFrameBuffersInHeap();
    h.window = brevina::host::createMainWindow(application);
    installChannels(application);
    h.windowControls = std::make_unique<brevina::host::MainWindowControls>(h.window);
    brevina::platform::WindowControls::install(h.windowControls.get());
    gtk_window_present(h.window);
    brevina::spawn(runEntry(h.window), "entry");
}

void mirrorLogToStderr() {
    const char* setting = std::getenv("BREVINA_LOG_TO_STDERR");
    if (!setting || std::strcmp(setting, "1") != 0) return;
    brevina::Logger::addListener([](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    });
}

}  // namespace

int main(int argc, char** argv) {
    // The locale and the catalogues before the first text: --help is translated too.
    brevina::startTranslations();
    // Before any thread exists: it adds the loopback hosts to no_proxy.
    brevina::keepLoopbackOffEnvironmentProxies();
    mirrorLogToStderr();
    GtkApplication* application = gtk_application_new("com.brevina.LmsApp", G_APPLICATION_DEFAULT_FLAGS);
    brevina::host::installCommandLine(application);
    g_signal_connect(application, "activate", G_CALLBACK(onActivate), nullptr);
    const int status = g_application_run(G_APPLICATION(application), argc, argv);
    g_object_unref(application);
    return status;
}
