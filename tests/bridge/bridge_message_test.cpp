// Bridge vocabulary: message parsing and forms, action and namespace wire
// strings, and how a message names a storage location.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/bridge/bridge_action.h"
#include "app/bridge/bridge_message.h"
#include "app/bridge/bridge_namespace.h"
#include "app/bridge/storage_location.h"

using namespace brevina;

namespace {

// The texts must be valid JSON. The tests of rejected messages are about BridgeMessageError, which
// comes from reading the fields, not from the JSON parser.
Json parseJson(const char* text) { return Json::parse(text); }

}  // namespace

TEST(BridgeMessageTest, ParsesEveryFieldAndTreatsNullAsAbsent) {
    // Sets every field the message knows, plus "unknown", which is ignored instead of making the
    // parse fail.
    const BridgeMessage m = BridgeMessage::fromJson(parseJson(R"({
        "action": "DART_HTTP_REQUEST", "namespace": "projects", "projectId": "p1", "key": "k",
        "payload": {"a": [1, 2]}, "requestId": "r1", "path": "projects/p1/k", "etag": "e",
        "reason": "done", "error": "boom", "url": "https://x/", "method": "post",
        "headers": {"B": "2", "A": "1"}, "body": 5, "unknown": {"ignored": true}})"));
    EXPECT_EQ(m.action, "DART_HTTP_REQUEST");
    EXPECT_EQ(m.namespace_, "projects");
    EXPECT_EQ(m.payload, parseJson(R"({"a": [1, 2]})"));
    EXPECT_EQ(m.method, "post");
    ASSERT_TRUE(m.headers);
    // Headers are kept as a list of pairs. A sorted map would put "A" first and lose the order in
    // which the page gave them.
    EXPECT_EQ(m.headers->front().first, "B");  // the page's order is kept
    EXPECT_EQ(m.body, Json(5));

    const BridgeMessage empty = BridgeMessage::fromJson(parseJson(R"({"action": null, "key": null, "payload": null})"));
    // The action is a plain string, so null becomes empty text. The other fields are optional, and
    // null leaves them unset.
    EXPECT_EQ(empty.action, "");
    EXPECT_FALSE(empty.key);
    EXPECT_FALSE(empty.payload);
}

TEST(BridgeMessageTest, RejectsFieldsOfTheWrongType) {
    // Each text is valid JSON with one thing wrong. A missing action is allowed, so {"url": true}
    // fails because of the url alone. Header values must be strings too, and the last case fails
    // because the message is not an object.
    const char* cases[] = {
        R"({"action": 1})",
        R"({"action": "READ", "key": 5})",
        R"({"action": "READ", "namespace": ["projects"]})",
        R"({"url": true})",
        R"({"headers": "a: b"})",
        R"({"headers": {"a": 1}})",
        R"([1, 2])",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_THROW(BridgeMessage::fromJson(parseJson(text)), BridgeMessageError);
    }
}

TEST(BridgeMessageTest, JsonFormKeepsTheFieldOrderAndLeavesAbsentFieldsOut) {
    // Keys given in another order come back in the message's own order.
    const BridgeMessage m = BridgeMessage::fromJson(
        parseJson(R"({"body": [1], "url": "u", "payload": {"z": 1, "a": 2}, "key": "k", "action": "X"})"));
    // The input runs body, url, payload, key, action, and comes out as action, key, payload, url,
    // body. Only the message's own fields are reordered: inside the payload, "z" stays before "a".
    EXPECT_EQ(m.toJson().dump(), R"({"action":"X","key":"k","payload":{"z":1,"a":2},"url":"u","body":[1]})");
    // The action is the exception to leaving fields out. It is written even when empty.
    EXPECT_EQ(BridgeMessage::fromJson(Json::object()).toJson().dump(), R"({"action":""})");
}

TEST(BridgeMessageTest, TextFormPrintsAbsentFieldsAsNull) {
    const BridgeMessage m = BridgeMessage::fromJson(parseJson(R"({"action": "READ", "key": "k", "requestId": "7"})"));
    // The text form has five fields. The payload and url are absent here too but are not printed
    // as null, so they are not part of it.
    EXPECT_EQ(m.toString(), "BridgeMessage(action: READ, namespace: null, projectId: null, key: k, requestId: 7)");
}

TEST(BridgeActionTest, EveryActionRoundTripsThroughItsWireString) {
    // The set stores views, not copies, so the text returned by wireString has to stay alive for
    // the whole loop.
    std::set<std::string_view> wires;
    for (BridgeActionFromSdk action : allBridgeActions()) {
        SCOPED_TRACE(wireString(action));
        // insert reports false for a text already in the set, so two actions sharing a wire string
        // fail here, at the second of them.
        EXPECT_TRUE(wires.insert(wireString(action)).second) << "wire strings are unique";
        EXPECT_EQ(fromWire<BridgeActionFromSdk>(wireString(action)), action);
    }
    // The count is fixed on purpose of the check: adding or removing an action means changing this
    // number.
    EXPECT_EQ(wires.size(), 53u);
}

TEST(BridgeActionTest, WireStringsNamesAndInputsOfTheTable) {
    struct Case {
        BridgeActionFromSdk action;
        const char* wire;
        const char* text;
        HandlerInput input;
    };
    // The wire string cannot be derived from the value's name: getVersion is GET_APP_VERSION and
    // directoryExists is DIR_EXISTS. The text form does follow the name, except that delete_ loses
    // its underscore.
    const Case cases[] = {
        {BridgeActionFromSdk::ready, "READY", "BridgeActionFromSdk.ready", HandlerInput::shellMessage},
        {BridgeActionFromSdk::delete_, "DELETE", "BridgeActionFromSdk.delete", HandlerInput::message},
        {BridgeActionFromSdk::batchRead, "BATCH_READ", "BridgeActionFromSdk.batchRead", HandlerInput::reads},
        {BridgeActionFromSdk::getVersion, "GET_APP_VERSION", "BridgeActionFromSdk.getVersion", HandlerInput::nothing},
        {BridgeActionFromSdk::directoryExists, "DIR_EXISTS", "BridgeActionFromSdk.directoryExists", HandlerInput::message},
        {BridgeActionFromSdk::getAvailableStorageMB, "GET_AVAILABLE_STORAGE_MB",
         "BridgeActionFromSdk.getAvailableStorageMB", HandlerInput::nothing},
        {BridgeActionFromSdk::getStreamUrl, "GET_STREAM_URL", "BridgeActionFromSdk.getStreamUrl", HandlerInput::message},
        {BridgeActionFromSdk::exitApp, "EXIT_APP", "BridgeActionFromSdk.exitApp", HandlerInput::message},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(wireString(c.action), c.wire);
        EXPECT_EQ(toString(c.action), c.text);
        EXPECT_EQ(handlerInput(c.action), c.input);
    }
}

TEST(BridgeActionTest, MatchingIsExactAndCaseSensitive) {
    // Nothing is trimmed or case-folded before matching, so a single space or a trailing newline
    // makes the action unknown.
    for (const char* text : {"read", "READ ", " READ", "", "Read", "DELETE\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(fromWire<BridgeActionFromSdk>(text));
    }
}

TEST(BridgeNamespaceTest, WireStringsAreTheDirectoryNames) {
    struct Case {
        const char* wire;
        BridgeNamespace ns;
        StorageNamespace storage;
        const char* text;
    };
    const Case cases[] = {
        {"__global", BridgeNamespace::global, StorageNamespace::global, "BridgeNamespace.global"},
        {"projects", BridgeNamespace::projects, StorageNamespace::projects, "BridgeNamespace.projects"},
        {"static-sdk-assets", BridgeNamespace::staticSdkAssets, StorageNamespace::staticSdkAssets,
         "BridgeNamespace.staticSdkAssets"},
        {"downloaded-files", BridgeNamespace::downloadedFiles, StorageNamespace::downloadedFiles,
         "BridgeNamespace.downloadedFiles"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(fromWire<BridgeNamespace>(c.wire), c.ns);
        EXPECT_EQ(wireString(c.ns), c.wire);
        EXPECT_EQ(toStorageNamespace(c.ns), c.storage);
        EXPECT_EQ(toString(c.ns), c.text);
    }
    EXPECT_FALSE(fromWire<BridgeNamespace>("global"));  // the value's name is not its wire string
    // An absent namespace gives an absent result, so a message's optional field can be passed in
    // without checking it first.
    EXPECT_FALSE(bridgeNamespaceFromWire(std::nullopt));
}

TEST(ResolveLocationTest, PathOrNamespaceKeyAndProject) {
    struct Case {
        const char* message;
        // nullopt means that the message names no location.
        std::optional<StorageLocation> expected;
    };
    // In a path, the part before the first slash is the namespace and the rest is the key:
    // "projects/p1/settings" gives projects and "p1/settings". From fields, projects needs a
    // projectId, joined as "p1" + "/" + "settings", while __global ignores it. An empty key is
    // accepted from fields, giving "p1/" or "", but a missing key is not, and a path with nothing
    // after the slash names no location.
    const Case cases[] = {
        {R"({"path": "projects/p1/settings"})", StorageLocation{StorageNamespace::projects, "p1/settings"}},
        {R"({"namespace": "projects", "projectId": "p1", "key": "settings"})",
         StorageLocation{StorageNamespace::projects, "p1/settings"}},
        {R"({"path": "__global/theme"})", StorageLocation{StorageNamespace::global, "theme"}},
        {R"({"namespace": "__global", "key": "k", "projectId": "ignored"})", StorageLocation{StorageNamespace::global, "k"}},
        {R"({"namespace": "__global", "key": ""})", StorageLocation{StorageNamespace::global, ""}},
        {R"({"namespace": "projects", "projectId": "p1", "key": ""})", StorageLocation{StorageNamespace::projects, "p1/"}},
        {R"({"namespace": "downloaded-files", "key": "a/b"})", StorageLocation{StorageNamespace::downloadedFiles, "a/b"}},
        // An empty path falls back to the fields.
        {R"({"path": "", "namespace": "__global", "key": "k"})", StorageLocation{StorageNamespace::global, "k"}},
        // A path decides alone, even when it names nothing.
        {R"({"path": "projects", "namespace": "__global", "key": "k"})", std::nullopt},
        {R"({"path": "projects/", "namespace": "__global", "key": "k"})", std::nullopt},
        {R"({"path": "nope/k"})", std::nullopt},
        {R"({"namespace": "global", "key": "k"})", std::nullopt},
        {R"({"namespace": "projects", "key": "k"})", std::nullopt},
        {R"({"namespace": "__global"})", std::nullopt},
        {R"({"key": "k"})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(resolveLocation(BridgeMessage::fromJson(Json::parse(c.message))), c.expected);
    }
}
