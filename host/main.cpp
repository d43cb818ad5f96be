// Brevina_LMS_App: runs the application library's entry on the GLib loop until
// a termination signal arrives.
#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <signal.h>

#include "app/core/async_scope.h"
#include "app/core/entry.h"
#include "app/core/log_file_sink.h"
#include "app/core/logger.h"

namespace {

brevina::Task<void> runEntry(GMainLoop* loop, int* exitCode) {
    try {
        co_await brevina::appMain();
        std::fprintf(stderr, "Brevina_LMS_App: started (headless); stop with Ctrl+C\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Brevina_LMS_App: start failed: %s\n", e.what());
        *exitCode = 1;
        g_main_loop_quit(loop);
    }
}

gboolean onTerminate(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGINT, onTerminate, loop);
    g_unix_signal_add(SIGTERM, onTerminate, loop);
    int exitCode = 0;
    brevina::AsyncScope scope;
    scope.spawn(runEntry(loop, &exitCode), "entry");
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return exitCode;
}
