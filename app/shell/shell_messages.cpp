/*
 * Finds which known English format a finished message was made from, recovers the text that filled
 * its "%s", and translates the format with that text put back.
 */
#include "app/shell/shell_messages.h"

#include <string_view>

namespace brevina::shellMessage {

namespace {

constexpr const char* known[] = {configurationFailed, noConfiguration, noSdks,        downloadFailed,
                                 sdkUnavailable,      pageLoadTimedOut, readyTimedOut, pageFailed};

}  // namespace

std::string shown(const std::string& englishMessage) {
    const std::string_view message = englishMessage;
    for (const char* format : known) {
        const std::string_view pattern = format;
        const auto at = pattern.find("%s");
        if (at == std::string_view::npos) {
            if (message == pattern) return tr(format);
            continue;
        }
        const std::string_view prefix = pattern.substr(0, at), suffix = pattern.substr(at + 2);
        // "SDK demo not available." leaves 23 - 4 - 15 = 4 characters, "demo". The length test
        // rejects "SDK not available.", where prefix and suffix share a space and the subtraction
        // would wrap around.
        if (message.size() >= prefix.size() + suffix.size() && message.starts_with(prefix) &&
            message.ends_with(suffix))
            return tr(format, std::string(message.substr(prefix.size(), message.size() - prefix.size() - suffix.size())));
    }
    return englishMessage;
}

}  // namespace brevina::shellMessage
