// The loading overlay's timing: the message cycle, the progress curve, and the
// exit with its "Ready!" badge and fade-out.
#include <gtest/gtest.h>

#include <cmath>

#include "app/runtime/clock.h"
#include "app/shell/loading_overlay_model.h"

using namespace brevina;
using namespace std::chrono_literals;

namespace {

class OverlayTiming : public ::testing::Test {
protected:
    void SetUp() override { Clock::install(&clock); }
    void TearDown() override { Clock::install(nullptr); }
    VirtualClock clock;
    int finished = 0;
    LoadingOverlayModel model{nullptr, [this] { ++finished; }};
};

}  // namespace

TEST_F(OverlayTiming, MessagesCycleEveryThreeSecondsAndWrapAround) {
    model.start(false);
    struct Step {
        Millis at;
        const char* message;
    };
    const Step steps[] = {{0ms, "Preparing things…"},   {2999ms, "Preparing things…"}, {3000ms, "Setting things up…"},
                          {6000ms, "Loading resources…"}, {9000ms, "Almost there…"},     {12000ms, "Preparing things…"}};
    Millis now{0};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at.count());
        clock.advance(step.at - now);
        now = step.at;
        EXPECT_EQ(model.message(), step.message);
    }
}

TEST_F(OverlayTiming, ProgressFollowsOneMinusEToTheMinusThreeTAndStopsAtTheExit) {
    model.start(false);
    EXPECT_DOUBLE_EQ(model.progressFraction(), 0.0);
    clock.advance(12500ms);
    EXPECT_NEAR(model.progressFraction(), 1 - std::exp(-1.5), 1e-9);
    clock.advance(60s);
    EXPECT_NEAR(model.progressFraction(), 1 - std::exp(-3.0), 1e-9);  // about 95 %, then it stays

    LoadingOverlayModel exiting{nullptr, nullptr};
    exiting.start(false);
    clock.advance(5s);
    exiting.setReady(true);
    const double frozen = exiting.progressFraction();
    clock.advance(1s);
    EXPECT_DOUBLE_EQ(exiting.progressFraction(), frozen);
}

TEST_F(OverlayTiming, ReadyOnTheFirstMessageShowsReadyForTheExitAndThenFinishes) {
    model.start(false);
    clock.advance(1s);
    model.setReady(true);
    EXPECT_TRUE(model.exiting());
    EXPECT_DOUBLE_EQ(model.opacity(), 1.0);
    clock.advance(600ms);  // half way: the badge has grown in
    EXPECT_NEAR(model.badgeScale(), 1.0, 1e-9);
    EXPECT_DOUBLE_EQ(model.opacity(), 1.0);
    clock.advance(120ms);  // 60 %: the fade begins
    EXPECT_DOUBLE_EQ(model.opacity(), 1.0);
    clock.advance(240ms);  // 80 %
    EXPECT_GT(model.opacity(), 0.0);
    EXPECT_LT(model.opacity(), 0.6);
    EXPECT_EQ(finished, 0);
    clock.advance(240ms);  // 1.2 s
    EXPECT_EQ(finished, 1);
    EXPECT_DOUBLE_EQ(model.opacity(), 0.0);
    // The message cycle stopped with the exit.
    clock.advance(10s);
    EXPECT_EQ(model.message(), "Preparing things…");
    EXPECT_EQ(finished, 1);
}

TEST_F(OverlayTiming, ReadyAtCreationExitsAtOnce) {
    model.start(true);
    EXPECT_TRUE(model.exiting());
    clock.advance(1200ms);
    EXPECT_EQ(finished, 1);
}

// Frames at 60 per second through an exit whose fade moves in 50 ms steps:
// the opacity holds within a step, only falls, stays close to the smooth
// curve, still reaches full transparency and finishes once.
TEST_F(OverlayTiming, SteppedFadeHoldsBetweenStepsAndStillEndsClearAndFinishesOnce) {
    LoadingOverlayModel smooth{nullptr, nullptr};
    model.setFadeStep(50ms);
    model.start(true);
    smooth.start(true);
    double last = 1.0;
    int changes = 0;
    Millis now{0};
    while (now + 16ms < 1200ms) {
        now += 16ms;
        clock.advance(16ms);
        SCOPED_TRACE(now.count());
        const double opacity = model.opacity();
        EXPECT_LE(opacity, last);
        // Each step shows the curve at its middle: never further from the
        // smooth fade than the curve moves in half a step (at most 0.09).
        EXPECT_NEAR(opacity, smooth.opacity(), 0.1);
        if (opacity != last) ++changes;
        if (now < 720ms) EXPECT_EQ(opacity, 1.0);
        last = opacity;
    }
    EXPECT_GT(last, 0.0);  // the last step before the end is not yet clear
    EXPECT_GE(changes, 8);  // the 480 ms fade in about ten steps,
    EXPECT_LE(changes, 11);  // not one per frame
    EXPECT_EQ(finished, 0);
    clock.advance(1200ms - now);
    EXPECT_EQ(model.opacity(), 0.0);
    EXPECT_EQ(finished, 1);
    clock.advance(1s);
    EXPECT_EQ(finished, 1);
}

TEST(OverlayCurves, ElasticOvershootsAndEaseOutEnds) {
    EXPECT_DOUBLE_EQ(LoadingOverlayModel::elasticOut(0), 0);
    EXPECT_DOUBLE_EQ(LoadingOverlayModel::elasticOut(1), 1);
    double peak = 0;
    for (int i = 1; i < 100; ++i) peak = std::max(peak, LoadingOverlayModel::elasticOut(i / 100.0));
    EXPECT_GT(peak, 1.0);  // the elastic grow overshoots before settling
    EXPECT_NEAR(LoadingOverlayModel::easeOut(0), 0, 1e-6);
    EXPECT_NEAR(LoadingOverlayModel::easeOut(1), 1, 1e-6);
    EXPECT_GT(LoadingOverlayModel::easeOut(0.5), 0.5);  // fast start, slow end
}
