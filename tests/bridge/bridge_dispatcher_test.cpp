// The dispatcher's call rules, shell messages, log lines and pushes, with a
// table of recording handlers and a fake web view.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/bridge/bridge_dispatcher.h"
#include "app/bridge/handler_reply.h"
#include "app/runtime/clock.h"
#include "tests/bridge/bridge_test_support.h"

using namespace brevina;
using test::LogCapture;

namespace {

// Collects what the recording handlers were given. The fixture's handlers share one list, so its
// entries stand in call order across different actions, and an empty list proves that no recording
// handler was invoked.
struct Recorded {
    std::vector<ActionInput> inputs;
};

// Builds a handler that notes its input and answers with a fixed reply. The reply is copied into
// the handler, but `recorded` is held by reference and must outlive every table and dispatcher
// that holds the handler.
ActionHandler recordingHandler(Recorded& recorded, Json reply) {
    return [&recorded, reply](BridgeDispatcher&, ActionInput input) -> Task<ActionReply> {
        // The outer lambda is an ordinary function, so the input is recorded as soon as the
        // handler is called, before its task is created or awaited.
        recorded.inputs.push_back(std::move(input));
        // The reply is passed as a parameter, not captured. Parameters are copied into the
        // coroutine's frame, while captures stay in the closure, a temporary that is gone once
        // this statement ends and that a task resumed later would read from.
        return [](Json r) -> Task<ActionReply> { co_return r; }(reply);
    };
}

Task<ActionReply> failingHandler(BridgeDispatcher&, ActionInput) {
    throw std::runtime_error("handler broke");
    // Never reached, but needed: the co_return makes this function a coroutine, so the exception
    // is raised inside the task. Without it the function would throw straight out of the handler
    // call.
    co_return std::nullopt;
}

// A dispatcher wired to a table of recording handlers and to reactions that write into the
// fixture's members, so a test sends a message and then looks at which side received it. Each test
// gets a new fixture, but loops inside a test share these members and must clear them between
// cases.
class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest()
        : table{
              {BridgeActionFromSdk::read, recordingHandler(recorded, Json{{"read", true}})},
              {BridgeActionFromSdk::save, recordingHandler(recorded, Json{{"saved", true}})},
              {BridgeActionFromSdk::delete_, recordingHandler(recorded, Json{{"deleted", true}})},
              {BridgeActionFromSdk::batchRead, recordingHandler(recorded, Json::array())},
              {BridgeActionFromSdk::getDeviceId, recordingHandler(recorded, "device-1")},
              {BridgeActionFromSdk::runCommand, failingHandler},
              // Rows for shell messages are ignored: those go to the reactions.
              {BridgeActionFromSdk::ready, recordingHandler(recorded, "never")},
          },
          webView(std::make_shared<test::FakeWebView>()),
          dispatcher(webView, reactions(), table) {}

    // The reactions are given by position: ready, navigate, close, error. They capture `this`, so
    // the fixture's counters and lists must exist for as long as the dispatcher may call them.
    BridgeReactions reactions() {
        return {
            [this] { ++readyCount; },
            [this](Json map) { navigated.push_back(std::move(map)); },
            [this](std::optional<std::string> reason) { closed.push_back(std::move(reason)); },
            [this](std::string text) {
                // The text "throw" is a trigger for the case of a reaction that raises. It throws
                // before the push, so `errors` stays unchanged.
                if (text == "throw") throw std::runtime_error("reaction broke");
                errors.push_back(std::move(text));
            },
        };
    }

    // Parses the text first, so the dispatcher receives a JSON object. To send the text itself as
    // a JSON string, call test::call with Json(text) instead.
    std::optional<Json> callWith(const char* messageText) { return test::call(dispatcher, Json::parse(messageText)); }

    // Declared before the table because the handlers in the table refer to it. Members are
    // destroyed in reverse order, so it outlives them.
    Recorded recorded;
    ActionTable table;
    std::shared_ptr<test::FakeWebView> webView;
    int readyCount = 0;
    std::vector<Json> navigated;
    // One entry per call of the close reaction. An entry holding nullopt means that CLOSE arrived
    // without a reason, which differs from no entry at all.
    std::vector<std::optional<std::string>> closed;
    std::vector<std::string> errors;
    // Declared last, so it is built after the table and web view it is given, and destroyed before
    // everything its reactions write to.
    BridgeDispatcher dispatcher;
};

}  // namespace

// Separates two outcomes of a call: arguments that carry no message end quietly with no reply,
// while a malformed message or a raising handler makes the call's task throw to the caller.
TEST_F(DispatcherTest, ArgumentsThatReplyNothingOrFailTheCall) {
    struct Case {
        const char* name;
        std::vector<Json> arguments;
        bool fails;
    };
    // The form of the argument matters. A list passed directly gives no reply, but JSON text of a
    // list fails. The text "null" is parsed and then treated like a null argument, so it does not
    // fail.
    const Case cases[] = {
        {"no argument", {}, false},
        {"a number", {Json(5)}, false},
        {"a list", {Json::array({Json{{"action", "READ"}}})}, false},
        {"null", {Json(nullptr)}, false},
        {"the JSON text null", {Json("null")}, false},
        {"text that is not JSON", {Json("{action: READ}")}, true},
        {"JSON text of a list", {Json("[1]")}, true},
        {"JSON text of a string", {Json("\"READ\"")}, true},
        {"an action that is not a string", {Json{{"action", 5}}}, true},
        {"a matched action with a field of the wrong type", {Json{{"action", "READ"}, {"key", 5}}}, true},
        {"reads that are not a list", {Json{{"action", "BATCH_READ"}, {"reads", "x"}}}, true},
        {"a handler that raises", {Json{{"action", "RUN_COMMAND"}}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so that lines logged by one case are not counted in the
        // next.
        LogCapture log;
        if (c.fails) {
            EXPECT_ANY_THROW(test::runTask(dispatcher.handleCall(c.arguments)));
        } else {
            EXPECT_EQ(test::runTask(dispatcher.handleCall(c.arguments)), std::nullopt);
        }
        EXPECT_TRUE(log.lines().empty()) << "the dispatcher logs nothing for these";
    }
    // RUN_COMMAND goes to failingHandler, which records nothing. For READ with key 5 and
    // BATCH_READ with reads "x", the empty list shows that the wrong type is caught before the
    // handler is called.
    EXPECT_TRUE(recorded.inputs.empty());
    // A failed call leaves the dispatcher as it was.
    EXPECT_EQ(callWith(R"({"action": "READ"})"), Json({{"read", true}}));
}

TEST_F(DispatcherTest, ObjectsAndTheirJsonTextAreTheSameCall) {
    // "extra" is not a message field. Parsing drops it, which is why the recorded message compared
    // below has the other three fields but not this one.
    const char* text = R"({"action": "READ", "namespace": "__global", "key": "k", "extra": 1})";
    EXPECT_EQ(callWith(text), Json({{"read", true}}));
    EXPECT_EQ(test::call(dispatcher, Json(text)), Json({{"read", true}}));
    ASSERT_EQ(recorded.inputs.size(), 2u);
    for (const ActionInput& input : recorded.inputs) {
        EXPECT_EQ(input.action, BridgeActionFromSdk::read);
        EXPECT_EQ(input.message.toJson(), Json::parse(R"({"action": "READ", "namespace": "__global", "key": "k"})"));
    }
    // Only the first argument is read.
    EXPECT_EQ(test::runTask(dispatcher.handleCall({Json{{"action", "READ"}}, Json(5)})), Json({{"read", true}}));
}

// The handlers answer {"saved": true} and {"deleted": true}, yet the caller receives nullopt: the
// dispatcher drops the reply for these two actions. The two recorded inputs show that the handlers
// did run.
TEST_F(DispatcherTest, SaveAndDeleteReplyNothingAfterTheirHandler) {
    EXPECT_EQ(callWith(R"({"action": "SAVE", "key": "k"})"), std::nullopt);
    EXPECT_EQ(callWith(R"({"action": "DELETE", "key": "k"})"), std::nullopt);
    ASSERT_EQ(recorded.inputs.size(), 2u);
    EXPECT_EQ(recorded.inputs[0].message.key, "k");
}

TEST_F(DispatcherTest, BatchReadIsGivenTheReadsList) {
    struct Case {
        const char* message;
        Json reads;
    };
    // A missing list and a null one both arrive as an empty list. The elements are passed on
    // unchecked, so the number 1 and the object whose key is 5 reach the handler as they were
    // sent, and checking them is left to it.
    const Case cases[] = {
        {R"({"action": "BATCH_READ"})", Json::array()},
        {R"({"action": "BATCH_READ", "reads": null})", Json::array()},
        {R"({"action": "BATCH_READ", "reads": [1, {"key": 5}]})", Json::parse(R"([1, {"key": 5}])")},
        // The rest of the message is not parsed for BATCH_READ.
        {R"({"action": "BATCH_READ", "key": 5, "reads": []})", Json::array()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The list is shared by all cases. Without the clear, the second case would find two
        // inputs, and inputs[0] would still be the first case's.
        recorded.inputs.clear();
        EXPECT_EQ(callWith(c.message), Json::array());
        ASSERT_EQ(recorded.inputs.size(), 1u);
        EXPECT_EQ(recorded.inputs[0].reads, c.reads);
    }
}

// The same key 5 makes a READ call fail. GET_DEVICE_ID takes no input, so its message is not
// parsed: the call succeeds, and the handler sees an input with the action set but no key.
TEST_F(DispatcherTest, ActionsGivenNothingDoNotParseTheMessage) {
    EXPECT_EQ(callWith(R"({"action": "GET_DEVICE_ID", "key": 5})"), Json("device-1"));
    ASSERT_EQ(recorded.inputs.size(), 1u);
    EXPECT_EQ(recorded.inputs[0].action, BridgeActionFromSdk::getDeviceId);
    EXPECT_FALSE(recorded.inputs[0].message.key);
}

TEST_F(DispatcherTest, UnknownActionsAreLoggedAndReplyNothing) {
    struct Case {
        const char* message;
        const char* arrowLine;
        const char* warning;
    };
    const Case cases[] = {
        {R"({"action": "read"})", "Bridge \u2190 read", "Unknown action: read"},
        {R"({"key": "k"})", "Bridge \u2190 ", "Unknown action: "},
        {R"({"action": null})", "Bridge \u2190 ", "Unknown action: "},
        {R"({"action": "X", "url": "https://u/", "path": "a/b"})", "Bridge \u2190 X https://u/ a/b", "Unknown action: X"},
        // An action of the table whose group has registered no handler.
        {R"({"action": "GET_DISPLAY_COUNT"})", "Bridge \u2190 GET_DISPLAY_COUNT", "Unknown action: GET_DISPLAY_COUNT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        LogCapture log;
        EXPECT_EQ(callWith(c.message), std::nullopt);
        EXPECT_EQ(test::countLines(log, "BridgeProto", "DBG", c.arrowLine), 1u);
        EXPECT_EQ(test::countLines(log, "BridgeProto", "WRN", c.warning), 1u);
        // Exactly the debug line and the warning. An unknown action that parses is not a
        // processing error, so no error line may appear.
        EXPECT_EQ(log.lines().size(), 2u);
    }
    EXPECT_TRUE(recorded.inputs.empty());
    EXPECT_EQ(readyCount, 0);
}

TEST_F(DispatcherTest, ShellMessagesCallTheReactions) {
    EXPECT_EQ(callWith(R"({"action": "READY"})"), std::nullopt);
    EXPECT_EQ(readyCount, 1);
    // The fixture's table does hold a row for READY, whose handler would have recorded an input.
    // An empty list proves that the row was passed over.
    EXPECT_TRUE(recorded.inputs.empty()) << "READY never reaches a handler";

    // The reaction receives a map in all three cases. A bare string is wrapped as {"route":
    // "/lesson/3/"}, an object is passed on with its extra fields, and a missing payload gives a
    // map whose route is null.
    callWith(R"({"action": "NAVIGATE", "payload": "/lesson/3/"})");
    callWith(R"({"action": "NAVIGATE", "payload": {"route": "/a", "sdkId": "s", "n": 1}})");
    callWith(R"({"action": "NAVIGATE"})");
    ASSERT_EQ(navigated.size(), 3u);
    EXPECT_EQ(navigated[0], Json::parse(R"({"route": "/lesson/3/"})"));
    EXPECT_EQ(navigated[1], Json::parse(R"({"route": "/a", "sdkId": "s", "n": 1})"));
    EXPECT_EQ(navigated[2], Json::parse(R"({"route": null})"));

    // The message's own "reason" field wins over the one in the payload. A payload that is a bare
    // string is not taken as the reason, unlike the route of NAVIGATE. The reaction is called for
    // all four messages, so two of the entries are nullopt.
    callWith(R"({"action": "CLOSE", "payload": {"reason": "done"}})");
    callWith(R"({"action": "CLOSE", "reason": "field", "payload": {"reason": "payload"}})");
    callWith(R"({"action": "CLOSE", "payload": "done"})");
    callWith(R"({"action": "CLOSE"})");
    const std::vector<std::optional<std::string>> expectedReasons = {"done", "field", std::nullopt, std::nullopt};
    EXPECT_EQ(closed, expectedReasons);
}

TEST_F(DispatcherTest, ErrorMessagesAreLoggedThenReported) {
    struct Case {
        const char* message;
        const char* sdkErrorLine;
        std::optional<std::string> reported;  // absent: the reaction is not called
    };
    // The error text is taken from the message's "error" field, then from the payload's "error",
    // and otherwise becomes "Unknown error". So "field" is reported even though the payload says
    // "boom".
    const Case cases[] = {
        {R"({"action": "ERROR"})", "SDK ERROR: Unknown error", "Unknown error"},
        {R"({"action": "ERROR", "payload": {"error": "boom"}})", "SDK ERROR: boom", "boom"},
        {R"({"action": "ERROR", "error": "field", "payload": {"error": "boom"}})", "SDK ERROR: field", "field"},
        {R"({"action": "ERROR", "payload": "not an object"})", "SDK ERROR: Unknown error", "Unknown error"},
        // A text that is not a string is logged, then the message fails.
        {R"({"action": "ERROR", "payload": {"error": 42}})", "SDK ERROR: 42", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        errors.clear();
        LogCapture log;
        EXPECT_EQ(callWith(c.message), std::nullopt);
        EXPECT_EQ(test::countLines(log, "Bridge", "ERR", c.sdkErrorLine), 1u);
        if (c.reported) {
            // Comparing the whole list also checks that the reaction was called exactly once.
            EXPECT_EQ(errors, std::vector<std::string>{*c.reported});
            EXPECT_EQ(test::countContaining(log, "Error processing message"), 0u);
        } else {
            EXPECT_TRUE(errors.empty());
            // With 42 as the error, the SDK ERROR line comes out first, and the failure follows
            // before the reaction is reached. The call still ends with no reply instead of an
            // exception.
            EXPECT_EQ(test::countContaining(log, "BridgeProto [ERR] Error processing message: "), 1u);
        }
    }
}

// Failures here differ from those of actions with a handler: they become a log line and an empty
// reply, where a failing READ or RUN_COMMAND throws to the caller.
TEST_F(DispatcherTest, FailuresOnTheMessagePathAreLoggedNotRaised) {
    const char* cases[] = {
        R"({"action": "READY", "key": 5})",                     // does not parse
        R"({"action": "CLOSE", "payload": {"reason": 5}})",     // a reason that is not a string
        R"({"action": "ERROR", "error": "throw"})",             // a reaction that raises
        R"({"action": "UNKNOWN", "headers": {"a": 1}})",        // unknown and unparseable
    };
    for (const char* message : cases) {
        SCOPED_TRACE(message);
        LogCapture log;
        EXPECT_EQ(callWith(message), std::nullopt);
        EXPECT_EQ(test::countContaining(log, "BridgeProto [ERR] Error processing message: "), 1u);
    }
    // Parsing comes before the reactions: key 5 stops READY, and a numeric reason stops CLOSE, so
    // neither leaves a trace in the fixture.
    EXPECT_EQ(readyCount, 0);
    EXPECT_TRUE(closed.empty());
}

// The empty braces leave all four reactions unset. Each of the messages below would call one of
// them, and must still end with no reply.
TEST_F(DispatcherTest, ReactionsMayBeLeftOut) {
    BridgeDispatcher bare(nullptr, {}, table);
    for (const char* message : {R"({"action": "READY"})", R"({"action": "NAVIGATE"})", R"({"action": "CLOSE"})",
                                R"({"action": "ERROR"})"}) {
        SCOPED_TRACE(message);
        EXPECT_EQ(test::call(bare, Json::parse(message)), std::nullopt);
    }
}

TEST_F(DispatcherTest, PushBuildsTheFiveLineScript) {
    const Json message = Json::parse(R"({"action": "progress", "received": 5, "text": "a\"b</script>\u00e9"})");
    test::runTask(dispatcher.pushToPage(message));
    ASSERT_EQ(webView->scripts.size(), 1u);
    const std::string json = R"({"action":"progress","received":5,"text":"a\"b</script>é"})";
    // The JSON stands in the script twice, as the argument of the page's receive function and of
    // the postMessage fallback for a page that has not defined that function. The comparison is
    // exact, so the indentation counts too.
    EXPECT_EQ(webView->scripts[0],
              "        if (window.SdkReceiveMessage) {\n"
              "          window.SdkReceiveMessage(" + json + ");\n"
              "        } else {\n"
              "          window.postMessage(" + json + ", '*');\n"
              "        }\n"
              "      ");
}

// A push about a call goes to the page that made the call, and never to the
// page shown after a navigation.
TEST_F(DispatcherTest, PushesForADocumentStopWhenAnotherIsShown) {
    // Must be set before the call, because the dispatcher stamps the input with the document shown
    // at that moment. A handler can pass that number on to pushToPage.
    webView->document = 7;
    callWith(R"({"action": "READ", "path": "projects/p1/k"})");
    ASSERT_EQ(recorded.inputs.size(), 1u);
    EXPECT_EQ(recorded.inputs[0].callerDocument, 7u);

    test::runTask(dispatcher.pushToPage(Json{{"action", "progress"}}, 7));
    EXPECT_EQ(webView->scripts.size(), 1u);
    webView->document = 8;  // the page navigated
    // The push names document 7 while 8 is shown, so it is dropped without an error and the script
    // count stays at 1. The push for document 8 then raises it to 2.
    test::runTask(dispatcher.pushToPage(Json{{"action", "progress"}}, 7));
    EXPECT_EQ(webView->scripts.size(), 1u);
    test::runTask(dispatcher.pushToPage(Json{{"action", "progress"}}, 8));
    EXPECT_EQ(webView->scripts.size(), 2u);
}

TEST_F(DispatcherTest, PushWithoutAWebViewDoesNothing) {
    BridgeDispatcher bare(nullptr, {}, table);
    // The task must finish normally with a null web view. The fixture's own web view is not
    // attached to this dispatcher, so its script list stays empty.
    test::runTask(bare.pushToPage(Json{{"action", "x"}}));
    EXPECT_TRUE(webView->scripts.empty());
}

TEST_F(DispatcherTest, OwnsAClientWithTheBridgeTimeouts) {
    EXPECT_EQ(dispatcher.httpClient().connectTimeout(), std::chrono::seconds(30));
    EXPECT_EQ(dispatcher.httpClient().receiveTimeout(), std::chrono::seconds(60));
}

TEST(DispatcherCallTest, StartedCallsSettleOnceOrDieWithTheDispatcher) {
    VirtualClock clock;
    // Installed before any call starts, so that the delay in the LIST handler waits on virtual
    // time and the test can pass hours without waiting.
    Clock::install(&clock);
    ActionTable table{
        {BridgeActionFromSdk::read,
         [](BridgeDispatcher&, ActionInput) -> Task<ActionReply> {
             // The coroutine lambda captures nothing, so it does not matter that its closure is
             // gone before the task runs. The same holds for the LIST handler below.
             return []() -> Task<ActionReply> { co_return Json("record"); }();
         }},
        {BridgeActionFromSdk::list,
         [](BridgeDispatcher&, ActionInput) -> Task<ActionReply> {
             return []() -> Task<ActionReply> {
                 co_await delay(std::chrono::hours(1));
                 co_return Json::array();
             }();
         }},
    };
    struct Outcome {
        std::optional<Json> reply;
        bool failed = false;
    };
    std::vector<Outcome> outcomes;
    // Writes to `outcomes` by reference. The vector is declared outside the dispatcher's block, so
    // a late completion would still be counted after the dispatcher is gone.
    auto record = [&outcomes](std::optional<Json> reply, std::exception_ptr failure) {
        outcomes.push_back({std::move(reply), failure != nullptr});
    };
    {
        BridgeDispatcher dispatcher(nullptr, {}, table);
        dispatcher.startCall({Json{{"action", "READ"}}}, record);
        dispatcher.startCall({Json("not json")}, record);
        dispatcher.startCall({Json{{"action", "LIST"}}}, record);  // still waiting when the dispatcher goes
        // Nothing runs an event loop or moves the clock between the calls and this check, so READ
        // and the bad text have settled within startCall itself. The bad text arrives as an
        // exception pointer, not as a throw from startCall.
        ASSERT_EQ(outcomes.size(), 2u);
        EXPECT_EQ(outcomes[0].reply, Json("record"));
        EXPECT_FALSE(outcomes[0].failed);
        EXPECT_TRUE(outcomes[1].failed);
    }
    // Two hours is past the one-hour delay of LIST, so a timer that had survived the dispatcher
    // would fire here and add a third outcome.
    clock.advance(std::chrono::hours(2));
    EXPECT_EQ(outcomes.size(), 2u) << "the cancelled call never completes";
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // The clock is a local of this test, so the installed pointer has to be cleared before it goes
    // out of scope, or later code would use a dead object.
    Clock::install(nullptr);
}

TEST(ActionTableTest, StandardTableHasEveryHandlerOfThisGroupAndNoShellMessages) {
    const ActionTable& table = ActionTable::standard();
    for (BridgeActionFromSdk action :
         {BridgeActionFromSdk::save, BridgeActionFromSdk::read, BridgeActionFromSdk::delete_,
          BridgeActionFromSdk::batchRead, BridgeActionFromSdk::list, BridgeActionFromSdk::clearProject,
          BridgeActionFromSdk::dartHttpRequest, BridgeActionFromSdk::initStream, BridgeActionFromSdk::decryptSegment,
          BridgeActionFromSdk::fetchDecryptedSegment, BridgeActionFromSdk::disposeStream}) {
        SCOPED_TRACE(wireString(action));
        EXPECT_NE(table.find(action), nullptr);
    }
    // Walks the whole vocabulary, so a shell message added later is covered without changing this
    // test. An action that is to have a standard handler must be added to the list above by hand.
    for (BridgeActionFromSdk action : allBridgeActions()) {
        if (handlerInput(action) == HandlerInput::shellMessage) EXPECT_EQ(table.find(action), nullptr);
    }
}

TEST(HandlerReplyTest, WrappedHandlersReplyTheLoggedFailure) {
    ActionHandler broken = [](BridgeDispatcher&, ActionInput) -> Task<ActionReply> {
        return []() -> Task<ActionReply> {
            throw std::runtime_error("disk full");
            co_return std::nullopt;
        }();
    };
    // The input is moved into the coroutine's parameter, so it lives in the task's frame.
    // payloadObject is called only for its check: it raises when the payload is present but is not
    // an object, and accepts an absent one.
    ActionHandler badArguments = [](BridgeDispatcher&, ActionInput input) -> Task<ActionReply> {
        return [](ActionInput in) -> Task<ActionReply> {
            payloadObject(in.message);
            co_return Json{{"success", true}};
        }(std::move(input));
    };
    // The same badArguments handler is wrapped in two ways. By default a BridgeMessageError passes
    // through to the caller, and with ArgumentErrors::replyFailure it becomes a logged failure
    // reply like other exceptions.
    ActionTable table{
        {BridgeActionFromSdk::launchUrl, replyingFailures(broken)},
        {BridgeActionFromSdk::hapticFeedback, replyingFailures(badArguments)},
        {BridgeActionFromSdk::exitApp, replyingFailures(badArguments, ArgumentErrors::replyFailure)},
    };
    BridgeDispatcher dispatcher(nullptr, {}, table);
    LogCapture log;
    EXPECT_EQ(test::call(dispatcher, Json{{"action", "LAUNCH_URL"}}),
              Json::parse(R"({"success": false, "error": "disk full"})"));
    EXPECT_EQ(test::countLines(log, "Bridge", "ERR", "LAUNCH_URL: disk full"), 1u);

    const Json wrongPayload = Json{{"action", "HAPTIC_FEEDBACK"}, {"payload", 5}};
    EXPECT_THROW(test::call(dispatcher, wrongPayload), BridgeMessageError);
    EXPECT_EQ(test::call(dispatcher, Json{{"action", "HAPTIC_FEEDBACK"}}), Json({{"success", true}}));

    // Payload "x" raises the same kind of error as payload 5 above, but here the call returns a
    // reply, so the optional may be dereferenced.
    const Json reply = *test::call(dispatcher, Json{{"action", "EXIT_APP"}, {"payload", "x"}});
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(test::countContaining(log, "Bridge [ERR] EXIT_APP: \"payload\" must be an object"), 1u);
}
