// brevina-mirror: serves a directory as a content mirror on 127.0.0.1.
//
//   brevina-mirror [--port N] [--mode MODE] [--no-etag | --several-etags] [--no-ranges] [--rate RATE] DIRECTORY
//
// MODE is normal, 500, html, slow, truncate, 204, down, stall, redirect-loop, huge or cut.
// RATE limits every GET body, e.g. 1mbit, 10mbit or 500kbit.
//
// The first line on standard output is "listening on http://127.0.0.1:PORT/".
// See mirror_server.h for the control endpoint that switches faults at run time.
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "tools/mirror/mirror_server.h"

namespace {

int usage(const char* problem) {
    std::fprintf(stderr,
                 "brevina-mirror: %s\n"
                 "usage: brevina-mirror [--port N] [--mode MODE] [--no-etag | --several-etags] [--no-ranges]\n"
                 "                      [--rate RATE] DIRECTORY\n"
                 "MODE: normal, 500, html, slow, truncate, 204, down, stall, redirect-loop, huge or cut\n"
                 "RATE: bits a second, e.g. 1mbit, 10mbit, 500kbit\n",
                 problem);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    mirror::MirrorSettings settings;
    std::string root;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end || value < 0 || value > 65535) return usage("the port must be a number from 0 to 65535");
            port = static_cast<int>(value);
        } else if (arg == "--mode" && i + 1 < argc) {
            auto mode = mirror::parseFaultMode(argv[++i]);
            if (!mode) return usage("unknown mode");
            settings.mode = *mode;
        } else if (arg == "--rate" && i + 1 < argc) {
            auto rate = mirror::parseRate(argv[++i]);
            if (!rate) return usage("the rate must look like 1mbit, 10mbit or 500kbit");
            settings.rateBytesPerSecond = *rate;
        } else if (arg == "--no-ranges") {
            settings.ranges = false;
        } else if (arg == "--no-etag") {
            settings.etags = mirror::EtagMode::off;
        } else if (arg == "--several-etags") {
            settings.etags = mirror::EtagMode::several;
        } else if (!arg.starts_with("--") && root.empty()) {
            root = arg;
        } else {
            return usage("unexpected argument");
        }
    }
    if (root.empty()) return usage("no directory given");
    if (!g_file_test(root.c_str(), G_FILE_TEST_IS_DIR)) return usage("the directory does not exist");

    try {
        mirror::MirrorServer server(root, settings);
        const int bound = server.listen(port);
        std::printf("listening on http://127.0.0.1:%d/\n", bound);
        std::fflush(stdout);

        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        auto quit = +[](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        };
        g_unix_signal_add(SIGTERM, quit, loop);
        g_unix_signal_add(SIGINT, quit, loop);
        g_main_loop_run(loop);
        g_main_loop_unref(loop);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brevina-mirror: %s\n", e.what());
        return 1;
    }
    return 0;
}
