// A burst of the same warning: the first line at once, then one count per
// minute while it goes on, and the first line again after a quiet minute.
#include <gtest/gtest.h>

#include "app/http/repeated_log_line.h"
#include "tests/storage/log_capture.h"

using namespace brevina;
using namespace std::chrono_literals;

TEST(RepeatedLogLine, LogsTheFirstThenACountPerMinute) {
    VirtualClock clock;
    test::LogCapture log;
    RepeatedLogLine line(LogTag::fileServer, "Refused a connection whose peer is unknown", LogLevel::warn, clock);
    for (int i = 0; i < 1000; ++i) line.note();
    EXPECT_EQ(log.lines().size(), 1u);
    clock.advance(30s);
    line.note();
    clock.advance(30s);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.matching("FileServer [WRN] Refused a connection whose peer is unknown (1000 more in the last minute)")
                  .size(),
              1u);
    clock.advance(2min);  // a quiet minute ends the counting
    EXPECT_EQ(log.lines().size(), 2u);
    line.note();
    EXPECT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(log.matching("FileServer [WRN] Refused a connection whose peer is unknown").size(), 3u);
}
