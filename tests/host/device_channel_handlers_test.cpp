// The host's native method channels: keeping the display awake, free space and
// the display count, and "not implemented" for every other (case-sensitive) name.
#include <gtest/gtest.h>

#include "host/device_channel_handlers.cpp"  // the host program's own source; not part of App

using namespace brevina;
using platform::MethodCall;
using platform::MethodReply;

namespace {

// Stands in for the desktop: it counts inhibit calls, records the cookies given back and supplies
// the numbers the device queries report.
struct FakeDesktop {
    int inhibits = 0;
    std::vector<unsigned> released;
    unsigned nextCookie = 7;  // 0 makes inhibiting fail
    std::int64_t freeMiB = 3;
    std::int64_t displays = 0;

    // The lambdas capture this, so the desktop must outlive the handlers; each test declares it
    // first for that reason. Their order must match the members of Platform, since they are passed
    // by position.
    host::DeviceChannelHandlers::Platform platform() {
        return {[this] {
                    ++inhibits;
                    return nextCookie;
                },
                [this](unsigned cookie) { released.push_back(cookie); }, [this] { return freeMiB; },
                [this] { return displays; }};
    }
};

MethodCall call(const char* method) { return MethodCall{method, nullptr}; }

}  // namespace

TEST(DeviceChannelHandlersTest, WakelockIsHeldOnceAndReleasedOnce) {
    FakeDesktop desktop;
    host::DeviceChannelHandlers handlers(desktop.platform());

    // Disabling with nothing held still answers true, but must not pass a made-up cookie to the
    // release function.
    EXPECT_EQ(handlers.wakelock(call("disableWakelock")).result(), true);  // nothing held
    EXPECT_TRUE(desktop.released.empty());

    EXPECT_EQ(handlers.wakelock(call("enableWakelock")).result(), true);
    // The second enable finds the wakelock held and answers true without another inhibit call, so
    // the count stays at 1 and a single disable is enough to let go.
    EXPECT_EQ(handlers.wakelock(call("enableWakelock")).result(), true);
    EXPECT_EQ(desktop.inhibits, 1);
    EXPECT_TRUE(handlers.wakelockHeld());

    EXPECT_EQ(handlers.wakelock(call("disableWakelock")).result(), true);
    // The released cookie is the 7 that the inhibit call returned.
    EXPECT_EQ(desktop.released, std::vector<unsigned>{7});
    EXPECT_FALSE(handlers.wakelockHeld());
}

TEST(DeviceChannelHandlersTest, AFailedInhibitionAnswersFalseAndHoldsNothing) {
    FakeDesktop desktop;
    desktop.nextCookie = 0;
    host::DeviceChannelHandlers handlers(desktop.platform());
    const auto reply = handlers.wakelock(call("enableWakelock"));
    // A refused inhibition is still a successful reply whose value is false, not an error reply.
    EXPECT_EQ(reply.kind(), MethodReply::Kind::success);
    EXPECT_EQ(reply.result(), false);
    EXPECT_FALSE(handlers.wakelockHeld());
}

TEST(DeviceChannelHandlersTest, DeviceQueriesAndUnknownNames) {
    FakeDesktop desktop;
    host::DeviceChannelHandlers handlers(desktop.platform());
    EXPECT_EQ(handlers.deviceSecurity(call("getAvailableStorageMB")).result(), 3);
    EXPECT_EQ(handlers.deviceSecurity(call("getDisplayCount")).result(), 0);  // no screens: 0, not a default
    // Changing the field after platform() was called works because the lambda reads it at each
    // call; the -1 must reach the caller unchanged.
    desktop.freeMiB = -1;
    EXPECT_EQ(handlers.deviceSecurity(call("getAvailableStorageMB")).result(), -1);

    struct Case {
        const char* method;
        bool onWakelock;
    };
    // Besides wrong case and an empty name, the rows send each channel a name that only the other
    // one knows: getDisplayCount to wakelock and enableWakelock to deviceSecurity.
    const Case unknown[] = {{"EnableWakelock", true}, {"enablewakelock", true}, {"getDisplayCount", true},
                            {"GetDisplayCount", false}, {"getavailablestoragemb", false}, {"enableWakelock", false},
                            {"", false}};
    for (const auto& c : unknown) {
        SCOPED_TRACE(c.method);
        const auto reply = c.onWakelock ? handlers.wakelock(call(c.method)) : handlers.deviceSecurity(call(c.method));
        EXPECT_EQ(reply.kind(), MethodReply::Kind::notImplemented);
    }
    // None of the near misses may have taken a wakelock on the way to its reply.
    EXPECT_EQ(desktop.inhibits, 0);
}
