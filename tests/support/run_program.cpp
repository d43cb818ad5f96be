/*
 * Starts a program found through PATH, waits for its end and turns its two output streams and wait
 * status into a result. The child gets a changed copy of the environment, so the calling process
 * keeps its own. A program that cannot be started throws.
 */
#include "tests/support/run_program.h"

#include <glib.h>
#include <sys/wait.h>

#include <stdexcept>

namespace brevina::test {

ProgramResult runProgram(const std::vector<std::string>& argv, const EnvironmentChanges& environment) {
    gchar** envp = g_get_environ();
    for (const auto& [name, value] : environment)
        envp = value ? g_environ_setenv(envp, name.c_str(), value->c_str(), TRUE) : g_environ_unsetenv(envp, name.c_str());
    std::vector<char*> args;
    for (const auto& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
    args.push_back(nullptr);

    gchar* out = nullptr;
    gchar* err = nullptr;
    gint waitStatus = 0;
    GError* error = nullptr;
    const gboolean started = g_spawn_sync(nullptr, args.data(), envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                                          &waitStatus, &error);
    g_strfreev(envp);
    if (!started) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot start " + argv.front() + ": " + message);
    }
    ProgramResult result;
    result.out = out ? out : "";
    result.err = err ? err : "";
    g_free(out);
    g_free(err);
    // A child ended by signal 9 gives 128 + 9 = 137.
    result.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    return result;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // "a\n\nb" gives "a", "" and "b". A closing line feed adds no empty line, and an empty text
    // gives no lines.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace brevina::test
