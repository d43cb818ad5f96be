/*
 * Fits the server's connection count to the process's descriptor limit: the value that
 * raiseOpenFileLimit yields is the input that connectionCapUnder expects.
 */
#include "app/server/open_file_limit.h"

#include <algorithm>
#include <string>

#include "app/http/connection_limits.h"
#include "app/logging/logger.h"

namespace brevina {

rlim_t raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
            Logger::info(LogTag::fileServer, "Open-file limit raised from " + std::to_string(before) + " to " +
                                                 std::to_string(limit.rlim_cur));
        else
            limit.rlim_cur = before;
    }
    return limit.rlim_cur;
}

std::size_t connectionCapUnder(rlim_t openFileLimit) {
    const rlim_t quarter = openFileLimit == RLIM_INFINITY ? connectionCap : openFileLimit / 4;
    // A limit of 1,024 gives a quarter of 256, which connectionCap may lower further; a limit of
    // 40 gives 10, which the floor lifts to 16.
    return std::max<std::size_t>(16, std::min<std::size_t>(connectionCap, static_cast<std::size_t>(quarter)));
}

}  // namespace brevina
