// The shell's error messages. The screen's state keeps them in English
// (tests and the log compare them); the error view shows them in the
// locale's language through shownMessage(). "%s" stands for the one variable
// part (an SDK id, WebKit's description of a failure), filled in with
// withArgument(). A message that is
// none of these (a configuration's own error text) is shown as it is.
#pragma once

#include <string>

#include "app/locale/translation.h"

namespace brevina::shellMessage {

inline constexpr const char* configurationFailed = trNoop("Failed to load configuration");
inline constexpr const char* noConfiguration = trNoop("No config available. Check your internet connection.");
inline constexpr const char* noSdks = trNoop("No SDKs configured in global config.");
inline constexpr const char* downloadFailed = trNoop("Failed to download SDK: %s");
inline constexpr const char* sdkUnavailable = trNoop("SDK %s not available.");
inline constexpr const char* pageLoadTimedOut =
    trNoop("Page did not finish loading within 60 seconds.\nCheck that the dev server is running and reachable.");
inline constexpr const char* readyTimedOut =
    trNoop("SDK loaded but did not respond within 15 seconds.\nCheck the JS console for errors.");
inline constexpr const char* pageFailed = trNoop("SDK failed to load.\n%s");

// The message as the error view shows it: translated when it is one of the
// above (its variable part kept), otherwise unchanged.
std::string shown(const std::string& englishMessage);

}  // namespace brevina::shellMessage
