// The two native method channels that the host program offers the library, and
// their methods. Every call is a method name without arguments.
#pragma once

#include <string_view>

namespace brevina::platform::channels {

// Keeping the display awake; each method answers a boolean.
inline constexpr std::string_view wakelock = "wakelock_channel";
inline constexpr std::string_view enableWakelock = "enableWakelock";
inline constexpr std::string_view disableWakelock = "disableWakelock";

// Free disk space and attached displays; each method answers an integer.
inline constexpr std::string_view deviceSecurity = "device_security_channel";
inline constexpr std::string_view getAvailableStorageMB = "getAvailableStorageMB";
inline constexpr std::string_view getDisplayCount = "getDisplayCount";

}  // namespace brevina::platform::channels
