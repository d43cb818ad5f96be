// Wall-clock time as the logger stamps it, and where it reads it from.
#pragma once

#include <chrono>

namespace brevina {

using WallTime = std::chrono::system_clock::time_point;

// The function the logger asks for the time of a line. The runtime's Clock
// installs its own when a test puts a virtual clock in force; null means the
// system clock.
using WallTimeSource = WallTime (*)();

}  // namespace brevina
