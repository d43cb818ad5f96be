// The async runtime: tasks, scopes, whenAll, the GIO adapter, the worker, the
// virtual clock and observable values.
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <unistd.h>

#include <map>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/logging/logger.h"
#include "app/runtime/async_scope.h"
#include "app/runtime/clock.h"
#include "app/runtime/gio_awaiter.h"
#include "app/runtime/observable.h"
#include "app/runtime/task.h"
#include "app/runtime/when_all.h"
#include "app/runtime/worker.h"
#include "tests/support/run_loop.h"

using namespace brevina;
using namespace std::chrono_literals;

namespace {

Task<int> valueAfter(Millis d, int value) {
    co_await delay(d);
    co_return value;
}

// The message is taken by value so that it lives in the coroutine frame. A reference to the
// caller's temporary would dangle by the time the delay ends.
Task<int> failAfter(Millis d, std::string message) {
    co_await delay(d);
    throw std::runtime_error(message);
}

Task<int> immediate(int v) { co_return v; }

class VirtualTime : public ::testing::Test {
protected:
    // Installed before the test body runs, so that delay and the timers started there use this
    // clock and time moves only through advance. TearDown takes the pointer away again before the
    // fixture, which owns the clock, is destroyed.
    void SetUp() override { Clock::install(&clock); }
    void TearDown() override { Clock::install(nullptr); }
    VirtualClock clock;
};

}  // namespace

TEST(TaskTest, LazyUntilAwaitedAndPropagatesValuesAndErrors) {
    bool started = false;
    // The coroutine reaches started through this closure, so make has to stay alive until the task
    // has run.
    auto make = [&]() -> Task<int> {
        started = true;
        co_return 7;
    };
    Task<int> task = make();
    EXPECT_FALSE(started);
    EXPECT_EQ(test::runTask(std::move(task)), 7);
    EXPECT_TRUE(started);

    auto failing = []() -> Task<void> {
        throw std::runtime_error("boom");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the call failing() itself instead of being carried by the task.
        co_return;
    };
    EXPECT_THROW(test::runTask(failing()), std::runtime_error);
}

TEST(TaskTest, DeepSynchronousChainsDoNotOverflowTheStack) {
    // Symmetric transfer keeps a long chain of immediately finishing tasks flat.
    auto chain = [](int n) -> Task<int> {
        int sum = 0;
        // Each awaited task finishes without suspending on a timer, so all the rounds run within a
        // single resumption of the chain.
        for (int i = 0; i < n; ++i) sum += co_await immediate(1);
        co_return sum;
    };
    EXPECT_EQ(test::runTask(chain(1'000'000)), 1'000'000);
}

TEST_F(VirtualTime, WhenAllWaitsForEveryTaskEvenWhenOneFails) {
    std::vector<Task<int>> tasks;
    bool slowFinished = false;
    auto slow = [&]() -> Task<int> {
        co_await delay(3s);
        slowFinished = true;
        co_return 3;
    };
    // The tasks end at 1 s (failure), 3 s (success) and 2 s (failure), so both failures happen
    // while slow is still waiting.
    tasks.push_back(failAfter(1s, "first failure"));
    tasks.push_back(slow());
    tasks.push_back(failAfter(2s, "second failure"));

    std::exception_ptr error;
    bool done = false;
    AsyncScope scope;
    auto body = [&]() -> Task<void> {
        try {
            co_await whenAll(std::move(tasks));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    scope.spawn(body());
    clock.advance(2500ms);
    EXPECT_FALSE(done) << "must not finish while a task is still running";
    // Now at 3.5 s, past the slow task's 3 s. Only then may whenAll rethrow, and it gives the
    // failure from 1 s, not the one from 2 s.
    clock.advance(1s);
    ASSERT_TRUE(done);
    EXPECT_TRUE(slowFinished);
    EXPECT_EQ(describeError(error), "first failure");
}

TEST_F(VirtualTime, WhenAllKeepsTaskOrderAndHandlesImmediateAndEmptyLists) {
    std::vector<Task<int>> tasks;
    // They finish in the order 2 (at once), 3 (after 1 s), 1 (after 3 s), but the results must
    // stand in list order: 1, 2, 3.
    tasks.push_back(valueAfter(3s, 1));
    tasks.push_back(immediate(2));
    tasks.push_back(valueAfter(1s, 3));
    std::vector<int> results;
    AsyncScope scope;
    auto body = [&]() -> Task<void> {
        results = co_await whenAll(std::move(tasks));
        // An empty list has no task whose end could resume the waiter, so whenAll has to finish by
        // itself.
        auto none = co_await whenAll(std::vector<Task<int>>{});
        EXPECT_TRUE(none.empty());
    };
    scope.spawn(body());
    clock.advance(3s);
    EXPECT_EQ(results, (std::vector<int>{1, 2, 3}));
}

TEST_F(VirtualTime, DestroyingAScopeCancelsItsPendingTimers) {
    bool resumed = false;
    {
        AsyncScope scope;
        auto body = [&]() -> Task<void> {
            co_await delay(5s);
            resumed = true;
        };
        scope.spawn(body());
        // spawn runs the body at once as far as its first delay, so the timer exists before the
        // clock has moved.
        EXPECT_EQ(clock.pendingTimers(), 1u);
    }
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // Goes well past the 5 s at which the destroyed task would have been resumed.
    clock.advance(10s);
    EXPECT_FALSE(resumed);
}

TEST_F(VirtualTime, SpawnReportsEscapingErrors) {
    std::vector<std::string> reported;
    AsyncScope scope([&](const std::string& label, std::exception_ptr e) { reported.push_back(label + ": " + describeError(e)); });
    // The closure is a temporary that is gone before the delay ends. That is allowed here only
    // because it captures nothing: a capture would be read through a dead object after the
    // resumption.
    scope.spawn([]() -> Task<void> {
        co_await delay(1s);
        throw std::runtime_error("lost");
    }(), "background");
    clock.advance(1s);
    EXPECT_EQ(reported, (std::vector<std::string>{"background: lost"}));
    // A task that failed leaves the scope just like one that finished.
    EXPECT_EQ(scope.pendingCount(), 0u);
}

TEST_F(VirtualTime, TimersFireInDueOrderAndCancelledOnesNever) {
    std::vector<int> fired;
    // Started in the order 3 s, 1 s, 2 s, so firing by order of creation would give 3 before 1.
    Timer a(3s, [&] { fired.push_back(3); });
    Timer b(1s, [&] { fired.push_back(1); });
    Timer c(2s, [&] { fired.push_back(2); });
    c.cancel();
    const auto start = clock.now();
    clock.advance(5s);
    EXPECT_EQ(fired, (std::vector<int>{1, 3}));
    // The clock moves by the full 5 s asked for and does not stop at the last timer, due at 3 s.
    EXPECT_EQ(clock.now() - start, std::chrono::duration_cast<WallTime::duration>(5s));
    EXPECT_FALSE(a.pending());
}

TEST(GioAdapterTest, DestroyingTheAwaiterCancelsTheCall) {
    // A read from a pipe that never gets data: only cancellation can end it.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // TRUE lets the stream close fds[0] itself, so only the write end is closed by hand below.
    GInputStream* input = g_unix_input_stream_new(fds[0], TRUE);
    bool finished = false;
    {
        AsyncScope scope;
        auto body = [&]() -> Task<void> {
            co_await gioAsync(
                [input](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
                    g_input_stream_read_bytes_async(input, 16, G_PRIORITY_DEFAULT, c, cb, data);
                },
                [](GObject* source, GAsyncResult* result, GError** error) {
                    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error);
                    // The finish call hands over a reference on success and returns null on error,
                    // as it does for a cancelled read.
                    if (bytes) g_bytes_unref(bytes);
                    return true;
                });
            finished = true;
        };
        scope.spawn(body());
        // One turn of the loop without blocking, so that it has had a chance to handle the started
        // read before the scope is destroyed.
        g_main_context_iteration(nullptr, FALSE);
    }
    // The cancelled read completes later on the loop and must not resume anything.
    test::runLoopUntil([] { return false; }, 100ms);
    EXPECT_FALSE(finished);
    g_object_unref(input);
    // The write end stays open until here, because closing it earlier would end the read with
    // end-of-file instead of by cancellation.
    close(fds[1]);
}

TEST(GioAdapterTest, GErrorsBecomeGioErrorsWithDomainAndCode) {
    auto task = []() -> Task<void> {
        GFile* file = g_file_new_for_path("/nonexistent/brevina/file");
        try {
            co_await gioAsync(
                [file](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
                    g_file_read_async(file, G_PRIORITY_DEFAULT, c, cb, data);
                },
                [](GObject* source, GAsyncResult* result, GError** error) {
                    // The finish call returns a stream that the caller owns, and adoptGObject
                    // takes that reference over. On failure it returns null and fills in error,
                    // which gioAsync turns into the GioError caught below.
                    return adoptGObject(g_file_read_finish(G_FILE(source), result, error));
                });
        } catch (const GioError& e) {
            g_object_unref(file);
            EXPECT_TRUE(e.matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
            // Ends the task here, so the ADD_FAILURE below is reached only if no error was thrown.
            co_return;
        }
        ADD_FAILURE() << "expected an error";
    };
    test::runTask(task());
}

TEST(WorkerTest, RunsOffTheLoopAndReturnsValuesAndErrors) {
    const auto loopThread = std::this_thread::get_id();
    auto id = test::runTask(runOnWorker([] { return std::this_thread::get_id(); }));
    EXPECT_NE(id, loopThread);
    EXPECT_EQ(test::runTask(runOnWorker([] { return std::string(1000, 'x'); })).size(), 1000u);
    // The return type is spelled out because a body that only throws would be deduced as void, and
    // this case is about a worker that should have given a value.
    EXPECT_THROW(test::runTask(runOnWorker([]() -> int { throw std::invalid_argument("bad zip"); })),
                 std::invalid_argument);
    // Work without a result has to compile and finish as well.
    test::runTask(runOnWorker([] {}));
}

TEST(ObservableTest, TellsObserversOnlyOfRealChanges) {
    Observable<std::map<std::string, int>> statuses;
    std::vector<std::map<std::string, int>> seen;
    auto subscription = statuses.observe([&](const auto& value) { seen.push_back(value); });
    statuses.update([](auto& m) { m["a"] = 1; });
    statuses.update([](auto& m) { m["a"] = 1; });  // no change: no notice
    // Taken between the two real changes, so it must still hold only "a" after "b" has been added.
    auto published = statuses.get();
    statuses.update([](auto& m) { m["b"] = 2; });
    EXPECT_EQ(published.size(), 1u) << "an earlier published map must not change under its holder";
    // One notice for "a" and one for "b". Subscribing gives none for the value already there, or
    // there would be three.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].at("b"), 2);
    subscription.reset();
    // This is a real change, from two entries to none, so only the ended subscription can explain
    // why seen does not grow.
    statuses.set({});
    EXPECT_EQ(seen.size(), 2u);
}

TEST(ObservableTest, ASubscriptionMayOutliveItsValue) {
    // Declared outside the block so that the value is destroyed first and the subscription is left
    // without it.
    Subscription subscription;
    {
        Observable<int> value(1);
        subscription = value.observe([](int) {});
    }
    subscription.reset();  // must not touch the destroyed value
}
