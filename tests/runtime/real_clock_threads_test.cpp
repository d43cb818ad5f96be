// The real clock is used from the main thread and from the file server's
// thread at once (remote streams start connect timers there). Each thread's
// timers fire on that thread, and the shared bookkeeping survives both
// threads starting and cancelling timers at full speed. Also run under
// ThreadSanitizer (make check-threads).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "app/runtime/clock.h"
#include "app/runtime/loop_thread.h"
#include "tests/support/run_loop.h"

using namespace brevina;
using namespace std::chrono_literals;

namespace {

// Starts and cancels `churn` timers, and starts `fire` short ones that are left
// to fire; records the thread each fired one ran on. Runs on the calling
// thread's thread-default context.
struct TimerLoad {
    std::vector<Timer> firing;
    std::vector<std::thread::id> firedOn;
    std::function<void()> allFired = [] {};

    void start(int churn, int fire) {
        for (int i = 0; i < churn; ++i) {
            Timer t(Clock::real(), 1ms, [] { ADD_FAILURE() << "a cancelled timer fired"; });
            if (i % 3 == 0) t.cancel();  // else cancelled by its destructor
        }
        for (int i = 0; i < fire; ++i)
            firing.emplace_back(Clock::real(), 1ms, [this, fire] {
                firedOn.push_back(std::this_thread::get_id());
                if (firedOn.size() == static_cast<std::size_t>(fire)) allFired();
            });
    }
};

}  // namespace

TEST(RealClockThreads, TimersFireOnTheThreadThatStartedThemWhileBothThreadsChurn) {
    constexpr int churn = 20000;
    constexpr int fire = 200;
    const std::size_t before = static_cast<RealClock&>(Clock::real()).pendingTimers();

    LoopThread server("test-server");
    server.start([] {});
    TimerLoad serverLoad;
    std::thread::id serverThread;
    std::promise<void> serverFired;
    server.post([&] {
        serverThread = std::this_thread::get_id();
        serverLoad.allFired = [&] { serverFired.set_value(); };
        serverLoad.start(churn, fire);
    });

    TimerLoad mainLoad;
    mainLoad.start(churn, fire);
    ASSERT_TRUE(test::runLoopUntil([&] { return mainLoad.firedOn.size() == fire; }, 20s));
    ASSERT_EQ(serverFired.get_future().wait_for(20s), std::future_status::ready);

    for (auto id : mainLoad.firedOn) EXPECT_EQ(id, std::this_thread::get_id());
    for (auto id : serverLoad.firedOn) EXPECT_EQ(id, serverThread);
    server.stop([&] { serverLoad.firing.clear(); });
    EXPECT_EQ(static_cast<RealClock&>(Clock::real()).pendingTimers(), before);
}
