// Timestamps of stored records: UTC, ISO 8601, "Z" suffix.
#pragma once

#include <string>

#include "app/runtime/clock.h"

namespace brevina {

// "2026-12-15T02:19:45.123456Z": seconds always carry three millisecond
// digits; the three microsecond digits after them appear only when they are
// not all zero ("2026-12-15T02:19:45.120Z", "2026-12-15T02:19:45.000Z").
// Finer parts than microseconds are dropped.
std::string formatIsoUtc(WallTime time);

}  // namespace brevina
