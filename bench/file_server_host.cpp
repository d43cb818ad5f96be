// Starts the file server for the benchmark script: the support directory is
// $XDG_DATA_HOME/com.brevina.LmsApp, the port is printed on the first line of
// standard output ("PORT <n>"), and the server runs until SIGTERM or SIGINT.
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <exception>

#include "app/logging/logger.h"
#include "app/runtime/async_scope.h"
#include "app/server/file_server.h"
#include "app/storage/local_storage_service.h"

using namespace brevina;

namespace {

Task<void> startServer(GMainLoop* loop, int* exitCode) {
    try {
        co_await LocalStorageService::instance().init();
        const int port = co_await FileServer::instance().start();
        std::printf("PORT %d\n", port);
        std::fflush(stdout);
        co_return;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "file_server_host: %s\n", error.what());
    }
    *exitCode = 1;
    g_main_loop_quit(loop);
}

gboolean quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, quit, loop);
    g_unix_signal_add(SIGINT, quit, loop);
    int exitCode = 0;
    spawn(startServer(loop, &exitCode), "file_server_host");
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return exitCode;
}
