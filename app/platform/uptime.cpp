/*
 * Reads a monotonic clock through the given function and converts it to whole milliseconds.
 */
#include "app/platform/uptime.h"

namespace brevina::platform {

std::optional<std::int64_t> monotonicUptimeMillis(ClockGetTime clockGetTime) {
    timespec time{};
    if (clockGetTime(CLOCK_MONOTONIC_RAW, &time) != 0) {
        time = {};
        if (clockGetTime(CLOCK_MONOTONIC, &time) != 0) return std::nullopt;
    }
    // 12 s and 345,678,901 ns give 12345; the rest is cut off.
    return static_cast<std::int64_t>(time.tv_sec) * 1000 + static_cast<std::int64_t>(time.tv_nsec) / 1'000'000;
}

}  // namespace brevina::platform
