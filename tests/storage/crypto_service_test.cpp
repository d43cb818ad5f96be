// CryptoService: known answers (computed with the openssl command line), round
// trips, clean failures on bad input, and the state error before init.
#include "app/storage/crypto_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "tests/storage/log_capture.h"
#include "tests/support/run_loop.h"

using namespace brevina;

namespace {

// Every ciphertext in this file was made with this seed, so a change here means computing them all
// again.
constexpr const char* seed = "Brv7Lm5s";

// printf '%s' "$plaintext" | openssl enc -aes-256-cbc -base64 -A \
//   -K <hex of the ASCII of sha256(seed)[0..32)> -iv <hex of the ASCII of sha256(seed)[32..48)>
// These pin the file format: records and logs written today stay readable.
struct KnownAnswer {
    // Passed as a C string, so a plaintext ends at its first zero byte.
    const char* plaintext;
    const char* ciphertext;
};
// Padding always adds at least one byte: the empty text still fills one 16-byte block (24 base64
// characters), and the 21-byte array text fills two (44 characters). The last row checks that
// multi-byte UTF-8 passes through unchanged.
constexpr KnownAnswer knownAnswers[] = {
    {"", "VxxmB4EwaFXIvZKboSOndQ=="},
    {"hello", "jCmMg7H6ncpb8X5+BGlzbA=="},
    {R"({"a":1})", "6chGombJuw+/AEAuYvQHYQ=="},
    {R"([1,2.5,"x",null,true])", "uroEzN3dIL1p1OiKEyDLTS2mFrS07v3sJmBRefMdNJA="},
    {"\"\xc3\xa9\xf0\x9f\x98\x80\"", "CdUK0LGXyjlCw9BfcikiOA=="},
};

// gtest builds a new fixture for each test, so each one starts with its own initialised service
// and no state carries over.
class CryptoServiceTest : public ::testing::Test {
protected:
    void SetUp() override { test::runTask(crypto.init()); }
    CryptoService crypto{seed};
};

}  // namespace

// The key and the IV both come from the seed, so equal text gives equal ciphertext, and the result
// can be compared with a fixed string.
TEST_F(CryptoServiceTest, TextMatchesKnownAnswersBothWays) {
    for (const auto& [plaintext, ciphertext] : knownAnswers) {
        SCOPED_TRACE(plaintext);
        EXPECT_EQ(test::runTask(crypto.encryptText(plaintext)), ciphertext);
        EXPECT_EQ(test::runTask(crypto.decryptText(ciphertext)), plaintext);
    }
}

TEST_F(CryptoServiceTest, JsonIsCompactAndKeepsMemberOrder) {
    Json value = Json::object();
    // "b" goes in before "a", so output sorted by name would give a different ciphertext.
    value["b"] = Json{{"c", Json::array()}};
    value["a"] = "z";
    // {"b":{"c":[]},"a":"z"}
    EXPECT_EQ(test::runTask(crypto.encryptJson(value)), "z3TJkpqVg0D2MWJIlNZvmLs5peWBbyaWidMyd1qOoVI=");
    // This is the ciphertext the table above holds for the same characters as text, so JSON is
    // encrypted as its compact dump with nothing added.
    EXPECT_EQ(test::runTask(crypto.encryptJson(Json::parse(R"({"a":1})"))), "6chGombJuw+/AEAuYvQHYQ==");
}

TEST_F(CryptoServiceTest, JsonRoundTripsEveryKind) {
    // -9007199254740993 is -(2^53 + 1), which a double cannot hold, so it survives only if
    // integers stay integers on the way through.
    const Json values[] = {
        Json::parse(R"({"z":1,"a":[true,null,{"k":"v"}],"m":-0.5})"),
        Json::array({1, "two", 3.25}),
        "text with \"quotes\", \\ and \xe2\x82\xac",
        42,
        -9007199254740993LL,
        1.5e300,
        true,
        false,
        nullptr,
        Json::object(),
    };
    for (const Json& value : values) {
        SCOPED_TRACE(value.dump());
        const Json back = test::runTask(crypto.decryptJson(test::runTask(crypto.encryptJson(value))));
        EXPECT_EQ(back, value);
        EXPECT_EQ(back.dump(), value.dump());  // member order and integer/real kind survive
    }
}

// Each row gets one stage further than those before it or probes the same stage in another way:
// base64, block length, padding, UTF-8, then JSON. For example, 20 characters of "A" are valid
// base64 but decode to 15 bytes, so the length check raises.
TEST_F(CryptoServiceTest, BadCiphertextRaisesCleanly) {
    struct Case {
        const char* name;
        const char* text;
        // A fragment that the message must contain, which shows that the intended stage raised and
        // not an earlier one.
        const char* error;
    };
    const Case cases[] = {
        {"not base64", "not base64!", "base64"},
        {"line break", "VxxmB4EwaFXIvZKboSOndQ==\n", "base64"},
        {"padding inside", "Vx==mB4EwaFXIvZKboSOndQ=", "base64"},
        {"empty", "", "multiple of 16"},
        {"15 bytes", "AAAAAAAAAAAAAAAAAAAA", "multiple of 16"},
        {"bad PKCS#7 padding", "4a1qmUwIrVxJ1ZzRJHc4Hg==", "padding"},
        {"invalid UTF-8 bytes", "H7y6Fw6Yp25LDehj0sXYIw==", "UTF-8"},
        {"overlong UTF-8", "svwfX1KJaeLnWPpnX43IlA==", "UTF-8"},
        {"UTF-8 surrogate", "xLIQHEq9RhQ0hIkp210XCw==", "UTF-8"},
        {"not JSON", "jCmMg7H6ncpb8X5+BGlzbA==", "not JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            test::runTask(crypto.decryptJson(c.text));
            // ADD_FAILURE records the failure without throwing, so the catch below does not see
            // it.
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            // The decrypted text ("hello") never appears in an error, which may be logged.
            EXPECT_EQ(std::string(e.what()).find("hello"), std::string::npos);
        }
    }
    // After all those failures the same service still decrypts, so a failed call leaves its key
    // usable.
    EXPECT_EQ(test::runTask(crypto.decryptText("jCmMg7H6ncpb8X5+BGlzbA==")), "hello");
}

TEST_F(CryptoServiceTest, AnotherSeedGivesAnotherKey) {
    CryptoService other{"Zq1xYw2v"};
    test::runTask(other.init());
    EXPECT_NE(test::runTask(other.encryptText("hello")), "jCmMg7H6ncpb8X5+BGlzbA==");
    // Any exception will do, because the bytes a wrong key yields decide which check refuses them.
    EXPECT_ANY_THROW(other.decryptTextNow("jCmMg7H6ncpb8X5+BGlzbA=="));
}

TEST_F(CryptoServiceTest, TaskDoesNotReferToItsArgumentAfterTheCall) {
    // The temporary string dies at the end of this statement, while the task is only run to its
    // end two lines below. The task must therefore own a copy of the text.
    Task<std::string> task = crypto.decryptText(std::string("jCmMg7H6ncpb8X5+BGlzbA=="));
    std::string overwrite(64, 'x');  // reuse of the freed temporary's storage
    EXPECT_EQ(test::runTask(std::move(task)), "hello");
}

TEST(CryptoServiceLifecycle, InitLogsEveryCallAndDerivesOnce) {
    test::LogCapture log;
    CryptoService crypto{seed};
    test::runTask(crypto.init());
    test::runTask(crypto.init());
    // The first line is logged by both calls, the second by the call that did the work, so counts
    // of 2 and 1 tell a repeated init from a repeated derivation.
    EXPECT_EQ(log.matching("Crypto [INF] Initializing...").size(), 2u);
    const auto initialized = log.matching("Crypto [OK ] Initialized (");
    // ASSERT, because the next lines index the first element.
    ASSERT_EQ(initialized.size(), 1u);
    EXPECT_NE(initialized[0].find("OpenSSL"), std::string::npos);
    EXPECT_EQ(initialized[0].back(), ')');
    EXPECT_TRUE(crypto.isInitialized());
}

TEST(CryptoServiceLifecycle, EveryOperationRaisesTheStateErrorBeforeInit) {
    const std::string message = "CryptoService not initialized. Call await CryptoService.instance.init() first.";
    CryptoService crypto{seed};
    // Both the tasks and the direct "Now" calls are covered; for the tasks, runTask has to pass
    // the exception on to its caller.
    const std::function<void()> operations[] = {
        [&] { test::runTask(crypto.encryptJson(Json::object())); },
        [&] { test::runTask(crypto.decryptJson("VxxmB4EwaFXIvZKboSOndQ==")); },
        [&] { test::runTask(crypto.encryptText("")); },
        [&] { test::runTask(crypto.decryptText("VxxmB4EwaFXIvZKboSOndQ==")); },
        [&] { crypto.encryptTextNow(""); },
        [&] { crypto.decryptTextNow("VxxmB4EwaFXIvZKboSOndQ=="); },
        [&] { crypto.decryptJsonNow("VxxmB4EwaFXIvZKboSOndQ=="); },
    };
    for (const auto& operation : operations) {
        try {
            operation();
            ADD_FAILURE() << "no error";
        } catch (const std::logic_error& e) {
            // The type alone would not be enough: std::invalid_argument is a logic_error too. The
            // exact text shows that the state check raised.
            EXPECT_EQ(e.what(), message);
        }
    }
}
