// Method channels over the in-process messenger and without a host.
#include <gtest/gtest.h>

#include "app/platform/device_channels.h"
#include "app/platform/method_channel.h"
#include "tests/support/run_loop.h"

using namespace brevina;
using namespace brevina::platform;

// Sends calls through a MethodChannel and checks the reply that comes back. invoke hands the
// encoded call to a messenger, which passes it to the handler registered under the channel's name,
// and the returned bytes are decoded into success, error or not implemented. Having no host, no
// handler or an unknown method all end as not implemented, while undecodable bytes raise in the
// caller or become an error reply in the host's handler.
TEST(MethodChannel, WithoutAHostEveryCallIsNotImplemented) {
    NoHostMessenger messenger;
    MethodChannel channel(std::string(channels::deviceSecurity), messenger);
    const MethodReply reply = test::runTask(channel.invoke(std::string(channels::getDisplayCount)));
    EXPECT_EQ(reply.kind(), MethodReply::Kind::notImplemented);
}

TEST(MethodChannel, TheNoHostMessengerIsTheDefault) {
    EXPECT_NE(dynamic_cast<NoHostMessenger*>(&BinaryMessenger::current()), nullptr);
}

TEST(MethodChannel, CarriesCallsAndTheThreeKindsOfReply) {
    InProcessMessenger messenger;
    std::vector<MethodCall> seen;
    messenger.setHandler("chan", methodCallHandler([&](const MethodCall& call) {
        // Recorded before the reply is chosen, so calls to unknown methods are counted too.
        seen.push_back(call);
        if (call.method == "value") return MethodReply::success(Json{{"n", 7}});
        if (call.method == "fail") return MethodReply::failure({"NO", "not today", 5});
        return MethodReply::notImplemented();
    }));
    MethodChannel channel("chan", messenger);

    MethodReply value = test::runTask(channel.invoke("value", Json{{"arg", true}}));
    ASSERT_EQ(value.kind(), MethodReply::Kind::success);
    // The extra parentheses keep the macro from splitting the braced value at its comma.
    EXPECT_EQ(value.result(), (Json{{"n", 7}}));

    MethodReply failure = test::runTask(channel.invoke("fail"));
    ASSERT_EQ(failure.kind(), MethodReply::Kind::error);
    EXPECT_EQ(failure.error().code, "NO");
    EXPECT_EQ(failure.error().message, "not today");
    EXPECT_EQ(failure.error().details, 5);

    // Method names are compared exactly.
    EXPECT_EQ(test::runTask(channel.invoke("Value")).kind(), MethodReply::Kind::notImplemented);

    // Three calls reached this handler: value, fail and Value. The assertion protects the indexing
    // below.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "value");
    EXPECT_EQ(seen[0].arguments, (Json{{"arg", true}}));
    EXPECT_TRUE(seen[1].arguments.is_null());

    // A channel with no handler is not implemented either.
    MethodChannel other("other", messenger);
    EXPECT_EQ(test::runTask(other.invoke("value")).kind(), MethodReply::Kind::notImplemented);
}

TEST(MethodChannel, AMalformedReplyRaises) {
    InProcessMessenger messenger;
    // Registered without methodCallHandler, so these raw bytes reach the channel as they are. A
    // reply starts with 0 or 1, so 9 is refused.
    messenger.setHandler("chan", [](const Bytes&) { return Bytes{9, 9}; });
    MethodChannel channel("chan", messenger);
    EXPECT_THROW(test::runTask(channel.invoke("x")), CodecError);
}

TEST(MethodChannel, AHostHandlerAnswersAnUndecodableCallWithAnError) {
    // This handler answers every decoded call with success, so the error below can only come from
    // the decoding step.
    auto handler = methodCallHandler([](const MethodCall&) { return MethodReply::success(true); });
    MethodReply reply = MethodReply::decode(handler(Bytes{42}));
    ASSERT_EQ(reply.kind(), MethodReply::Kind::error);
    EXPECT_EQ(reply.error().code, "bad-call");
}
