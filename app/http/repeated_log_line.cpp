/*
 * Logs the first note() at once and starts a minute's timer; while that is pending further calls
 * only count, and endMinute() reports them.
 */
#include "app/http/repeated_log_line.h"

#include <chrono>
#include <utility>

#include "app/logging/logger.h"

namespace brevina {

RepeatedLogLine::RepeatedLogLine(const LogTag& tag, std::string text, LogLevel level, Clock& clock)
    : m_tag(tag), m_level(level), m_clock(clock), m_text(std::move(text)) {}

void RepeatedLogLine::note() {
    // Thirteen calls within a minute give one line now and "(12 more in the last minute)" when the
    // timer fires.
    if (m_minute.pending()) {
        ++m_counted;
        return;
    }
    Logger::log(m_level, m_tag, m_text);
    m_minute = Timer(m_clock, std::chrono::minutes(1), [this] { endMinute(); });
}

void RepeatedLogLine::endMinute() {
    if (m_counted == 0) return;  // a quiet minute: the next one is logged at once
    Logger::log(m_level, m_tag, m_text + " (" + std::to_string(m_counted) + " more in the last minute)");
    m_counted = 0;
    m_minute = Timer(m_clock, std::chrono::minutes(1), [this] { endMinute(); });
}

}  // namespace brevina
