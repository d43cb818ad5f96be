// Running programs: with an argument vector, never through a shell.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "app/runtime/task.h"

namespace brevina::platform {

struct ProcessResult {
    // The exit status; minus the signal number for a process ended by a signal.
    int exitCode = 0;
    // Standard output and error as the program wrote them.
    std::string standardOutput;
    std::string standardError;
};

// Runs argv[0] (looked up in PATH when it has no "/") with the rest of argv as
// its arguments, in this process's working directory and environment, standard
// input empty, and waits for it to exit. A program that cannot be started
// raises GioError.
[[nodiscard]] Task<ProcessResult> runProcess(std::vector<std::string> argv);

// Starts argv[0] in a session of its own with no standard streams connected,
// and does not wait: the process outlives this one. Its id; raises GioError
// when it cannot be started.
pid_t spawnDetached(const std::vector<std::string>& argv);

}  // namespace brevina::platform
