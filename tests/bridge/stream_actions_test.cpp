// INIT_STREAM, DECRYPT_SEGMENT and DISPOSE_STREAM through the dispatcher, and
// the session registry's own rules.
#include <gtest/gtest.h>

#include "app/media/aes_ctr.h"
#include "app/media/stream_session_registry.h"
#include "app/runtime/clock.h"
#include "app/storage/base64.h"
#include "app/storage/hex.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/support/secret_log_watch.h"

using namespace brevina;
using test::LogCapture;

namespace {

// 32 hex digits decode to a 16-byte key and a 16-byte iv. The first eight iv bytes are the part
// that numbered segments keep, which is why the expected ivs further down start with the same
// eight bytes.
const std::string keyHex = "2b7e151628aed2a6abf7158809cf4f3c";
const std::string ivHex = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
// No log line of this program may hold the key material (failures included).
const bool watched = [] {
    // The lambda runs during static initialisation for its side effect, before a test can write a
    // log line. It must stay below the two strings: objects in one source file are initialised
    // from top to bottom.
    test::SecretLogWatch::remember(keyHex);
    test::SecretLogWatch::remember(ivHex);
    return true;
}();

// Stream ids contain the time, so the fixture runs on a virtual clock. The session registry is a
// process-wide singleton that this fixture does not clear: sessions outlive the test that opened
// them, and a test that opens "asset42" at the start time replaces the one left by an earlier
// test.
class StreamActionsTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::install(&clock); }
    // The installed pointer refers to a member of this object, so it has to be taken back before
    // the fixture is destroyed.
    void TearDown() override { Clock::install(nullptr); }

    Json act(const char* action, Json payload) {
        Json message{{"action", action}};
        // A null payload leaves the member out of the message, so passing nullptr exercises a
        // message without "payload", not one with a null in it.
        if (!payload.is_null()) message["payload"] = std::move(payload);
        return *test::call(dispatcher, std::move(message));
    }

    std::string openStream(const std::string& key = keyHex, const std::string& iv = ivHex) {
        const Json reply = act("INIT_STREAM", Json{{"assetId", "asset42"}, {"keyHex", key}, {"ivHex", iv}});
        // EXPECT, not ASSERT: a fatal assertion needs a function that returns void. After a failed
        // init the caller goes on with an empty id.
        EXPECT_EQ(reply["success"], true) << reply.dump();
        return reply.value("streamId", "");
    }

    // This count of milliseconds is the suffix the expected stream ids end with, such as
    // asset42_1765765200123.
    VirtualClock clock{WallTime(std::chrono::milliseconds(1765765200123))};
    BridgeDispatcher dispatcher{nullptr, {}};
};

// Byte i is i * 13 + 1 modulo 256: 1, 14, 27 and so on. Moving by one 16-byte block changes a byte
// by 208, so a block decrypted in the wrong place shows up as a mismatch.
std::string plaintext(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 13 + 1);
    return bytes;
}

}  // namespace

TEST_F(StreamActionsTest, InitStreamOpensASessionNamedByAssetAndTime) {
    // "A0A1" is an iv of two bytes in upper case. INIT_STREAM takes it and echoes the text as it
    // was sent; the length matters once a segment is decrypted.
    const Json reply = act("INIT_STREAM", Json{{"assetId", "asset42"}, {"keyHex", keyHex}, {"ivHex", "A0A1"}});
    EXPECT_EQ(reply, Json::parse(R"({"success": true, "streamId": "asset42_1765765200123", "keyHex": ")" + keyHex +
                                 R"(", "ivHex": "A0A1"})"));
    EXPECT_TRUE(StreamSessionRegistry::instance().hasSession("asset42_1765765200123"));

    // A later init gets another id; one in the same millisecond replaces the session.
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(openStream(), "asset42_1765765200124");
    // Compared with a count taken just before, not with a fixed number, because sessions of
    // earlier tests are still in the shared registry.
    const std::size_t sessions = StreamSessionRegistry::instance().size();
    EXPECT_EQ(openStream(), "asset42_1765765200124");
    EXPECT_EQ(StreamSessionRegistry::instance().size(), sessions);
}

TEST_F(StreamActionsTest, MissingMembersAndUnknownSessions) {
    LogCapture log;
    struct Case {
        const char* action;
        Json payload;
        const char* error;
    };
    // A JSON null counts as missing, an empty string does not: "nope" with empty data gets past
    // the member check and fails at the session lookup instead.
    const Case cases[] = {
        {"INIT_STREAM", nullptr, "Missing assetId, keyHex, or ivHex"},
        {"INIT_STREAM", Json{{"assetId", "a"}, {"keyHex", keyHex}}, "Missing assetId, keyHex, or ivHex"},
        {"INIT_STREAM", Json{{"assetId", "a"}, {"keyHex", nullptr}, {"ivHex", ivHex}}, "Missing assetId, keyHex, or ivHex"},
        {"DECRYPT_SEGMENT", Json{{"streamId", "s"}}, "Missing streamId or encryptedData"},
        {"DECRYPT_SEGMENT", Json{{"streamId", "nope"}, {"encryptedData", ""}}, "Stream session not found: nope"},
        {"FETCH_DECRYPTED_SEGMENT", Json{{"url", "https://x/___1.ts"}}, "Missing streamId or url"},
        {"FETCH_DECRYPTED_SEGMENT", Json{{"streamId", "nope"}, {"url", "https://x/___1.ts"}},
         "Stream session not found: nope"},
        {"DISPOSE_STREAM", Json::object(), "Missing streamId"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.payload.dump());
        EXPECT_EQ(act(c.action, c.payload), Json({{"success", false}, {"error", c.error}}));
    }
    EXPECT_TRUE(log.lines().empty()) << "these replies are not logged";
}

TEST_F(StreamActionsTest, PayloadsOfTheWrongShapeFailTheCall) {
    // A member that is absent gives an error reply, but one of the wrong JSON type, or a payload
    // that is no object, makes the call throw. The array in DECRYPT_SEGMENT throws although stream
    // "s" was not opened, so the type is checked before the session.
    const std::pair<const char*, Json> cases[] = {
        {"INIT_STREAM", Json("asset")},
        {"INIT_STREAM", Json{{"assetId", 42}, {"keyHex", keyHex}, {"ivHex", ivHex}}},
        {"DECRYPT_SEGMENT", Json{{"streamId", "s"}, {"encryptedData", Json::array()}}},
        {"FETCH_DECRYPTED_SEGMENT", Json::array({1})},
        {"DISPOSE_STREAM", Json{{"streamId", 1}}},
    };
    for (const auto& [action, payload] : cases) {
        SCOPED_TRACE(std::string(action) + " " + payload.dump());
        EXPECT_THROW(act(action, payload), BridgeMessageError);
    }
}

TEST_F(StreamActionsTest, SegmentIndexSelectsTheIv) {
    const std::string streamId = openStream();
    const std::string key = decodeHex(keyHex);
    const std::string baseIv = decodeHex(ivHex);
    // 37 bytes are two whole blocks and five bytes more, so the counter has to advance and the
    // last block is cut short.
    const std::string plain = plaintext(37);

    struct Case {
        const char* name;
        Json segmentIndex;  // null: absent
        std::string iv;
    };
    // An integer from zero up replaces the last eight iv bytes, written big-endian: 4294967297 is
    // 2^32 + 1 and becomes 00000001 00000001. A negative number, a real (even 2.0) and text leave
    // the base iv in use without an error.
    const Case cases[] = {
        {"absent", nullptr, baseIv},
        {"zero", 0, decodeHex("a0a1a2a3a4a5a6a70000000000000000")},
        {"five", 5, decodeHex("a0a1a2a3a4a5a6a70000000000000005")},
        {"large", 4294967297ll, decodeHex("a0a1a2a3a4a5a6a70000000100000001")},
        {"negative", -1, baseIv},
        {"real", 2.0, baseIv},
        {"text", "3", baseIv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The data is encrypted here with the iv the case expects, so a handler that picks another
        // iv returns different bytes.
        Json payload{{"streamId", streamId}, {"encryptedData", base64::encode(aesCtrTransform(key, c.iv, plain))}};
        if (!c.segmentIndex.is_null()) payload["segmentIndex"] = c.segmentIndex;
        EXPECT_EQ(act("DECRYPT_SEGMENT", payload), Json({{"success", true}, {"data", base64::encode(plain)}}));
    }
}

TEST_F(StreamActionsTest, DecryptionRoundTripsEveryLength) {
    const std::string streamId = openStream();
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 1000u}) {
        SCOPED_TRACE(length);
        const std::string plain = plaintext(length);
        // CTR mode combines data with a keystream by XOR, so decrypting clear text encrypts it.
        // The name selects segment 9 here and segmentIndex selects it below; the round trip holds
        // when both lead to the same iv. Lengths 15, 16 and 17 lie around the block boundary.
        const std::string encrypted =
            StreamSessionRegistry::instance().decryptWithSession(streamId, plain, std::string("___9.ts"));
        const Json reply = act("DECRYPT_SEGMENT", Json{{"streamId", streamId}, {"encryptedData", base64::encode(encrypted)},
                                                       {"segmentIndex", 9}});
        EXPECT_EQ(reply["data"], base64::encode(plain));
    }
}

TEST_F(StreamActionsTest, CipherAndInputFailuresAreLoggedReplies) {
    struct Case {
        const char* name;
        std::string keyHex;
        std::string ivHex;
        Json segmentIndex;
        std::string encryptedData;
    };
    // "AAAA" is valid base64 for three bytes, so the first three cases fail on the key or the iv
    // and not on the data. A numbered segment needs eight iv bytes to keep, and "00112233" has
    // four.
    const Case cases[] = {
        {"a 10-byte key is accepted by INIT_STREAM and fails here", "00112233445566778899", ivHex, nullptr, "AAAA"},
        {"an iv longer than 16 bytes", keyHex, ivHex + "00", nullptr, "AAAA"},
        {"a numbered segment with an iv shorter than 8 bytes", keyHex, "00112233", 1, "AAAA"},
        {"encrypted data that is not base64", keyHex, ivHex, nullptr, "not base64!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string streamId = openStream(c.keyHex, c.ivHex);
        // Started after openStream, so the lines counted below come from the decryption alone.
        LogCapture log;
        Json payload{{"streamId", streamId}, {"encryptedData", c.encryptedData}};
        if (!c.segmentIndex.is_null()) payload["segmentIndex"] = c.segmentIndex;
        const Json reply = act("DECRYPT_SEGMENT", payload);
        EXPECT_EQ(reply["success"], false);
        // Fatal, because get<std::string>() below would throw on another type.
        ASSERT_TRUE(reply["error"].is_string());
        EXPECT_EQ(test::countLines(log, "Bridge", "ERR", "DECRYPT_SEGMENT: " + reply["error"].get<std::string>()), 1u);
        EXPECT_TRUE(StreamSessionRegistry::instance().hasSession(streamId)) << "failures leave the session";
    }
}

TEST_F(StreamActionsTest, BadHexFailsInitStream) {
    // The first key has an odd number of digits; the second has the right length but starts with
    // two characters that are not hex. Unlike a wrong key length, both are refused when the stream
    // is opened.
    for (const char* badKey : {"abc", "zz112233445566778899aabbccddeeff"}) {
        SCOPED_TRACE(badKey);
        LogCapture log;
        const Json reply = act("INIT_STREAM", Json{{"assetId", "a"}, {"keyHex", badKey}, {"ivHex", ivHex}});
        EXPECT_EQ(reply["success"], false);
        EXPECT_EQ(test::countContaining(log, "Bridge [ERR] INIT_STREAM: "), 1u);
    }
}

TEST_F(StreamActionsTest, DisposeRemovesTheSessionAndIgnoresUnknownIds) {
    const std::string streamId = openStream();
    EXPECT_EQ(act("DISPOSE_STREAM", Json{{"streamId", streamId}}), Json({{"success", true}}));
    EXPECT_FALSE(StreamSessionRegistry::instance().hasSession(streamId));
    // Disposing of the same id again succeeds, so a page may repeat the call.
    EXPECT_EQ(act("DISPOSE_STREAM", Json{{"streamId", streamId}}), Json({{"success", true}}));
    EXPECT_EQ(act("DECRYPT_SEGMENT", Json{{"streamId", streamId}, {"encryptedData", ""}}),
              Json({{"success", false}, {"error", "Stream session not found: " + streamId}}));
}

TEST(StreamSessionRegistryTest, DecryptingWithoutASessionIsAStateError) {
    // A registry of its own, so sessions in the shared instance play no part.
    StreamSessionRegistry registry;
    try {
        // Caught by hand, not with EXPECT_THROW, so that the text can be compared as well. It
        // differs from the dispatcher's "Stream session not found", which comes from a check made
        // before decryption.
        registry.decryptWithSession("gone_1", "data", std::nullopt);
        FAIL() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "No active stream session for streamId: gone_1");
    }
}
