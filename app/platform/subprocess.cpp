/*
 * Starts programs from an argument vector, either collecting their output or leaving them to run
 * on. runProcess() spawns through a launcher, suspends until GIO has gathered both pipes and the
 * exit, then turns the status and bytes into a ProcessResult. spawnDetached() returns the id at
 * once and leaves reaping to the main loop. Both refuse an empty vector or program name with the
 * same GioError, raised before GLib is asked to spawn.
 */
#include "app/platform/subprocess.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "app/runtime/gio_awaiter.h"
#include "app/runtime/gio_error.h"
#include "app/runtime/gobject_ptr.h"

namespace brevina::platform {

namespace {

using BytesPtr = std::unique_ptr<GBytes, decltype(&g_bytes_unref)>;

struct Streams {
    BytesPtr out{nullptr, &g_bytes_unref};
    BytesPtr err{nullptr, &g_bytes_unref};
};

// Holds pointers into argv's strings, so argv must stay alive and unchanged while the result is in
// use. The closing null marks the end for GLib.
std::vector<const char*> nullTerminated(const std::vector<std::string>& argv) {
    std::vector<const char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(arg.c_str());
    args.push_back(nullptr);
    return args;
}

std::string bytesText(GBytes* bytes) {
    if (!bytes) return "";
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // The explicit size keeps zero bytes in the output; an empty GBytes may give a null pointer,
    // which std::string must not receive.
    return std::string(data ? data : "", size);
}

GObjectPtr<GSubprocess> start(GSubprocessLauncher* launcher, const std::vector<std::string>& argv) {
    if (argv.empty() || argv.front().empty())
        throw GioError(G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT, "No program given");
    auto args = nullTerminated(argv);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
    if (!process) throw GioError::fromGError(error);
    return adoptGObject(process);
}

}  // namespace

Task<ProcessResult> runProcess(std::vector<std::string> argv) {
    auto launcher = adoptGObject(
        g_subprocess_launcher_new(GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)));
    GObjectPtr<GSubprocess> process = start(launcher.get(), argv);

    // Completes when both pipes have closed and the process has exited.
    GSubprocess* raw = process.get();
    // process stays in the coroutine frame across this wait, which keeps raw valid.
    Streams streams = co_await gioAsync(
        [raw](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            g_subprocess_communicate_async(raw, nullptr, c, cb, data);
        },
        [](GObject* source, GAsyncResult* result, GError** error) {
            GBytes* out = nullptr;
            GBytes* err = nullptr;
            g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &out, &err, error);
            Streams s;
            s.out.reset(out);
            s.err.reset(err);
            return s;
        });

    ProcessResult outcome;
    // The exit status may be read only after a normal exit, so that is tested first; a program
    // killed by signal 9 gives -9.
    if (g_subprocess_get_if_exited(raw))
        outcome.exitCode = g_subprocess_get_exit_status(raw);
    else if (g_subprocess_get_if_signaled(raw))
        outcome.exitCode = -g_subprocess_get_term_sig(raw);
    outcome.standardOutput = bytesText(streams.out.get());
    outcome.standardError = bytesText(streams.err.get());
    co_return outcome;
}

pid_t spawnDetached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv.front().empty())
        throw GioError(G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT, "No program given");
    auto args = nullTerminated(argv);
    // The child is reaped by a child watch on the loop, not by the spawning
    // call: its id stays valid until it has been read here, however quickly
    // the program exits. A session of its own: no terminal hang-up or
    // process-group signal of this application reaches it.
    const auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                   G_SPAWN_STDERR_TO_DEV_NULL);
    GPid pid = 0;
    GError* error = nullptr;
    // The callback runs in the child just before exec, so setsid() leaves this process's own
    // session alone.
    if (!g_spawn_async(nullptr, const_cast<gchar**>(args.data()), nullptr, flags, [](gpointer) { setsid(); }, nullptr,
                       &pid, &error))
        throw GioError::fromGError(error);
    // The watch sits on the default main context, so the child is reaped when that loop runs; its
    // exit status is ignored.
    g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
    return static_cast<pid_t>(pid);
}

}  // namespace brevina::platform
