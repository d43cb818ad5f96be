// Stream sessions end when unused for two hours or when they are the least
// recently used of too many; the ends are logged without the key, and a call
// on an ended session fails like one on an unknown stream.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/media/stream_session_registry.h"
#include "app/runtime/clock.h"
#include "tests/storage/log_capture.h"

using namespace brevina;
using namespace std::chrono_literals;

namespace {

constexpr const char* keyHex = "000102030405060708090a0b0c0d0e0f";
constexpr const char* ivHex = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

class StreamSessionLimits : public ::testing::Test {
protected:
    void SetUp() override { Clock::install(&clock); }
    void TearDown() override { Clock::install(nullptr); }

    // A session whose id is unique: the virtual clock moves a millisecond per open.
    std::string open(const std::string& asset) {
        clock.advance(1ms);
        return registry.openSession(asset, keyHex, ivHex);
    }
    void expectUnknown(const std::string& id) {
        EXPECT_FALSE(registry.hasSession(id));
        try {
            registry.decryptWithSession(id, "data", std::nullopt);
            ADD_FAILURE() << "decrypted with an ended session";
        } catch (const std::logic_error& error) {
            EXPECT_EQ(std::string(error.what()), "No active stream session for streamId: " + id);
        }
    }

    VirtualClock clock;
    StreamSessionRegistry registry;
};

}  // namespace

TEST_F(StreamSessionLimits, AnIdleSessionEndsAfterTwoHoursUnlessItIsUsed) {
    test::LogCapture log;
    const std::string idle = open("idle");
    const std::string busy = open("busy");
    for (int i = 0; i < 4; ++i) {
        clock.advance(45min);
        EXPECT_EQ(registry.decryptWithSession(busy, "", std::nullopt), "");
    }
    expectUnknown(idle);
    EXPECT_TRUE(registry.hasSession(busy));
    EXPECT_EQ(log.matching("Bridge [WRN] Stream session " + idle + " closed: unused for two hours").size(), 1u);
    for (const auto& line : log.matching("Stream session")) EXPECT_EQ(line.find(keyHex), std::string::npos);
}

TEST_F(StreamSessionLimits, BeyondTheLimitTheLeastRecentlyUsedSessionEnds) {
    test::LogCapture log;
    std::vector<std::string> ids;
    std::string evictedToken;  // a stream URL's token ends with its session
    for (std::size_t i = 0; i < StreamSessionRegistry::sessionLimit; ++i) {
        ids.push_back(open("asset" + std::to_string(i)));
        if (i == 1) evictedToken = *registry.issueToken(ids[1], "https://cdn.example/a.mp4", false);
    }
    EXPECT_TRUE(registry.hasSession(ids[0]));  // now the most recently used

    const std::string extra = open("extra");

    EXPECT_EQ(registry.size(), StreamSessionRegistry::sessionLimit);
    EXPECT_TRUE(registry.hasSession(extra));
    EXPECT_TRUE(registry.hasSession(ids[0]));
    expectUnknown(ids[1]);
    EXPECT_FALSE(registry.redeemToken(evictedToken));
    EXPECT_EQ(log.matching("Stream session " + ids[1] + " closed: the least recently used of 256 open sessions").size(),
              1u);
}

namespace {

// Monotonic time that moves by `tick` at every reading, so that two readings
// within one call differ, as they may on a real clock.
class TickingClock final : public Clock {
public:
    WallTime now() const override { return WallTime{}; }
    std::chrono::steady_clock::time_point monotonicNow() const override {
        const auto reading = t;
        t += tick;
        return reading;
    }
    TimerId startTimer(Millis, std::function<void()>) override { return 0; }
    void cancelTimer(TimerId) override {}

    mutable std::chrono::steady_clock::time_point t{std::chrono::hours(1)};
    Millis tick{0};
};

}  // namespace

// A token redeemed right at the idle limit: the session may end between two
// readings of the clock inside one call, and the grant must not come from a
// binding that ended with it (a use-after-free under AddressSanitizer).
TEST(StreamSessionExpiryRace, ATokenRedeemedAtTheIdleLimitGrantsItsOwnSessionOrNothing) {
    TickingClock clock;
    Clock::install(&clock);
    StreamSessionRegistry registry;
    const std::string id = registry.openSession("asset", keyHex, ivHex);
    const std::string token = *registry.issueToken(id, "https://cdn.example/v/", true);
    const auto lastUsed = clock.t;

    clock.t = lastUsed + StreamSessionRegistry::idleLimit;  // the first reading is still in time
    clock.tick = 1ms;                                       // any later one is past it
    const auto grant = registry.redeemToken(token);
    Clock::install(nullptr);

    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->binding.streamId, id);
    EXPECT_EQ(grant->binding.source, "https://cdn.example/v/");
    EXPECT_EQ(grant->key.size(), 16u);
}
