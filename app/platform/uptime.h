// Milliseconds of the system's monotonic clock: the raw monotonic clock, else
// the monotonic clock.
#pragma once

#include <time.h>

#include <cstdint>
#include <optional>

namespace brevina::platform {

using ClockGetTime = int (*)(clockid_t, timespec*);

// Seconds x 1000 + nanoseconds / 1,000,000 of CLOCK_MONOTONIC_RAW, or of
// CLOCK_MONOTONIC when the first fails; absent when both fail. `clockGetTime`
// is a seam for tests.
std::optional<std::int64_t> monotonicUptimeMillis(ClockGetTime clockGetTime = &::clock_gettime);

}  // namespace brevina::platform
