// Collects the logger's lines for the life of a test.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/logging/logger.h"

namespace brevina::test {

class LogCapture {
public:
    LogCapture() : m_id(Logger::addListener([this](const std::string& line) { m_lines.push_back(line); })) {}
    ~LogCapture() { Logger::removeListener(m_id); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& lines() const { return m_lines; }
    // Lines that contain `text` after their timestamp (the first 13 characters).
    std::vector<std::string> matching(std::string_view text) const {
        std::vector<std::string> found;
        for (const auto& line : m_lines)
            if (line.size() > 13 && line.find(text, 13) != std::string::npos) found.push_back(line.substr(13));
        return found;
    }

private:
    std::vector<std::string> m_lines;
    int m_id;
};

}  // namespace brevina::test
