// Logger: formats one line per event ("HH:MM:SS.mmm Tag [LVL] message") and
// hands it to the encrypted log-file sink at once. Nothing is printed. The
// logger never throws. Url queries and stream tokens are masked in every line
// (log_redaction.h).
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/logging/log_tag.h"
#include "app/logging/wall_time.h"

namespace brevina {

enum class LogLevel { debug, info, success, warn, error };

// The three-character label of a level ("OK " keeps its trailing blank).
std::string_view levelLabel(LogLevel level);

class Logger {
public:
    static void debug(const LogTag& tag, std::string_view message) noexcept;
    static void info(const LogTag& tag, std::string_view message) noexcept;
    static void success(const LogTag& tag, std::string_view message) noexcept;
    static void warn(const LogTag& tag, std::string_view message) noexcept;
    // The error form: with an error text, the message is followed by ": " and the text.
    static void error(const LogTag& tag, std::string_view message,
                      std::optional<std::string_view> errorText = std::nullopt) noexcept;
    static void error(const LogTag& tag, std::string_view message, const std::exception& error) noexcept;
    static void log(LogLevel level, const LogTag& tag, std::string_view message) noexcept;
    // "HH:MM:SS.mmm --- Tag: _boot() ---", without a level.
    static void bootHeader(const LogTag& tag) noexcept;

    // The timestamp piece of a line for a wall-clock time, in local time.
    static std::string formatTimestamp(WallTime time);
    static std::string formatLine(WallTime time, LogLevel level, const LogTag& tag, std::string_view message);

    // Where formatted lines go (the log-file sink, normally). Tests may add a
    // listener that sees every line as well.
    using LineListener = std::function<void(const std::string& line)>;
    static void setSink(LineListener sink);
    static int addListener(LineListener listener);
    static void removeListener(int id);

    // Where line times come from (null: the system clock). The runtime's Clock
    // sets it, so lines carry the time of the clock in force.
    static void setTimeSource(WallTimeSource source) noexcept;

private:
    static void emit(std::string line) noexcept;
};

// The text of the error in flight, for catch blocks: "what()" or "unknown error".
std::string describeError(std::exception_ptr error);

}  // namespace brevina
