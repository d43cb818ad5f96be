// Logger: the line format of every operation, on a clock set to a local time.
#include "app/logging/logger.h"
#include "app/runtime/clock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <stdexcept>
#include <vector>

using namespace brevina;

namespace {

// Builds a time on 14 March 2026 from local clock fields; tm_year counts from 1900 and tm_mon from
// 0, so 2 is March. Going through local time keeps the expected texts the same in whatever time
// zone the tests run.
WallTime localTime(int hour, int minute, int second, int millisecond) {
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 14;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving applies; a fixed 0 or 1 could
    // shift the hour in some zones.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(millisecond);
}

// Collects the lines the logger emits while a virtual clock stands still at 09:05:07.042. Clock
// and listener are registered globally, so both must be undone before the fixture's members are
// destroyed.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::install(&clock);
        listener = Logger::addListener([this](const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override {
        // The listener captures this fixture, so it has to go before the lines it writes to.
        Logger::removeListener(listener);
        Clock::install(nullptr);
    }
    VirtualClock clock{localTime(9, 5, 7, 42)};
    std::vector<std::string> lines;
    int listener = 0;
};

}  // namespace

TEST_F(LoggerTest, LineFormatOfEveryOperation) {
    struct Case {
        std::function<void()> log;
        const char* line;
    };
    // Level labels fill three characters, which is why OK carries a space, and an empty message
    // still leaves the space after the bracket.
    const Case cases[] = {
        {[] { Logger::debug(LogTag::appShell, "step"); }, "09:05:07.042 AppShell [DBG] step"},
        {[] { Logger::info(LogTag::appVariant, "Loaded"); }, "09:05:07.042 AppVariant [INF] Loaded"},
        {[] { Logger::success(LogTag::storage, "Ready"); }, "09:05:07.042 Storage [OK ] Ready"},
        {[] { Logger::warn(LogTag::bridge, "Slow"); }, "09:05:07.042 Bridge [WRN] Slow"},
        {[] { Logger::error(LogTag::fileServer, "Failed to start"); }, "09:05:07.042 FileServer [ERR] Failed to start"},
        {[] { Logger::error(LogTag::fileServer, "Failed to start", "port in use"); },
         "09:05:07.042 FileServer [ERR] Failed to start: port in use"},
        {[] { Logger::error(LogTag::fileServer, "Failed to start", std::runtime_error("port in use")); },
         "09:05:07.042 FileServer [ERR] Failed to start: port in use"},
        {[] { Logger::log(LogLevel::success, LogTag::crypto, ""); }, "09:05:07.042 Crypto [OK ] "},
        {[] { Logger::bootHeader(LogTag::appShell); }, "09:05:07.042 --- AppShell: _boot() ---"},
    };
    for (const Case& c : cases) {
        // Dropping the previous case's line makes the size check below mean one line per call.
        lines.clear();
        c.log();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.line);
    }
}

TEST_F(LoggerTest, TimestampsArePaddedLocalTime) {
    struct Case {
        WallTime time;
        const char* text;
    };
    const Case cases[] = {
        {localTime(0, 0, 0, 0), "00:00:00.000"},
        {localTime(9, 5, 7, 42), "09:05:07.042"},
        {localTime(23, 59, 59, 999), "23:59:59.999"},
        {localTime(12, 30, 5, 7) + std::chrono::microseconds(999), "12:30:05.007"},  // milliseconds are truncated
    };
    for (const Case& c : cases) EXPECT_EQ(Logger::formatTimestamp(c.time), c.text);
}

TEST_F(LoggerTest, AThrowingOutletNeverReachesTheCaller) {
    // The fixture's own listener stays registered beside this one, which has to be removed by its
    // id so that later tests do not run it.
    const int throwing = Logger::addListener([](const std::string&) { throw std::runtime_error("disk full"); });
    EXPECT_NO_THROW(Logger::info(LogTag::app, "still fine"));
    Logger::removeListener(throwing);
}
