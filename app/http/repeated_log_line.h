// RepeatedLogLine: a warning that may repeat in bursts (a refused peer, a
// limit closing connections) is logged the first time, then as one count per
// minute, so that a flood of connections cannot flood the log nor the loop
// that writes it.
//
// Belongs to the thread that makes it: note() and the minute's timer run
// there (the file server's thread).
#pragma once

#include <cstddef>
#include <string>

#include "app/logging/log_tag.h"
#include "app/logging/logger.h"
#include "app/runtime/clock.h"

namespace brevina {

class RepeatedLogLine {
public:
    // `clock` (the real one unless a test has its own) times the minutes.
    RepeatedLogLine(const LogTag& tag, std::string text, LogLevel level = LogLevel::warn, Clock& clock = Clock::real());
    RepeatedLogLine(const RepeatedLogLine&) = delete;
    RepeatedLogLine& operator=(const RepeatedLogLine&) = delete;

    // One more occurrence: logged now when none was in the last minute, else
    // counted into the line at the end of the minute ("... (12 more in the last minute)").
    void note();

private:
    void endMinute();

    const LogTag& m_tag;
    LogLevel m_level;
    Clock& m_clock;
    std::string m_text;
    std::size_t m_counted = 0;
    Timer m_minute;  // pending while a minute is being counted
};

}  // namespace brevina
