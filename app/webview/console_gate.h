// ConsoleGate: what of the page's console reaches the log.
//
// The SDK page's console lines are logged one log line each. A page can write
// any amount, so each message is cut to a few kilobytes, line breaks are
// escaped (a message can never look like a log line of its own), and beyond
// a number of messages per second the rest of that second is dropped and
// counted in one line. Owned by the web view's (main) thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brevina {

class ConsoleGate {
public:
    static constexpr std::size_t maxMessageBytes = 8 * 1024;
    static constexpr int maxMessagesPerSecond = 100;

    struct Admission {
        // How many messages the last second dropped, when it dropped any.
        std::optional<std::string> droppedNotice;
        // The message as it is logged, unless it is over the rate.
        std::optional<std::string> text;
    };
    // What to log for a message that arrives at `now`.
    Admission admit(std::string_view text, std::chrono::steady_clock::time_point now);

    // The text as it is logged: cut at maxMessageBytes on a character
    // boundary (with a note that it was cut), "\r" and "\n" written as
    // "\\r" and "\\n".
    static std::string loggable(std::string_view text);

private:
    std::optional<std::chrono::steady_clock::time_point> m_windowStart;
    int m_inWindow = 0;
    int m_dropped = 0;
};

}  // namespace brevina
