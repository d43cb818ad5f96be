// The text codecs under the storage format: strict base64, UTF-8 checks and
// record timestamps.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <random>

#include "app/storage/base64.h"
#include "app/storage/iso_time.h"
#include "app/storage/utf8.h"

using namespace brevina;

// Sizes 0 to 69 cover the remainders 0, 1 and 2 modulo three many times over, and so the three
// forms of padding.
TEST(Base64Test, EncodingMatchesOpenSslForEveryTailLength) {
    // The fixed seed makes a failure come back with the same bytes.
    std::mt19937 random(7);
    for (std::size_t size = 0; size < 70; ++size) {
        std::string bytes(size, '\0');
        for (char& b : bytes) b = static_cast<char>(random());
        // Four characters for each started group of three bytes, plus one for the NUL that OpenSSL
        // writes. For 4 bytes that is 4 * 2 + 1 = 9.
        std::string reference(4 * ((size + 2) / 3) + 1, '\0');
        const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(reference.data()),
                                           reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(size));
        // The returned length leaves out the NUL, so for 4 bytes the text shrinks from 9 to 8
        // characters.
        reference.resize(static_cast<std::size_t>(length));
        SCOPED_TRACE(size);
        EXPECT_EQ(base64::encode(bytes), reference);
        EXPECT_EQ(base64::decode(reference), bytes);
    }
}

TEST(Base64Test, DecodingRejectsAnythingButCanonicalText) {
    // Several texts have a length divisible by four, so that only their content can get them
    // refused: "AB C" has a blank, and "AB==AB==" has padding before the last group.
    const char* rejected[] = {
        "A",          "AB",       "ABC",        "ABCDE",     // length not a multiple of four
        "AB=C",       "A===",     "====",       "AB==AB==",  // padding in the wrong place
        "AB C",       "ABC\n",    "ABCD\r\nAB", "AB-_",      // blanks, line breaks, URL-safe alphabet
        "ABC\x80",    "AB\0D",
    };
    for (const char* text : rejected) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(base64::decode(text));
    }
    // Empty text is a success with no bytes, which differs from the absent result of a refusal.
    EXPECT_EQ(base64::decode(""), "");
    EXPECT_EQ(base64::decode("AA=="), std::string(1, '\0'));
}

// The length is defined for malformed text too: each byte that belongs to no valid sequence counts
// as one unit, so the truncated emoji counts three where the whole one counts two.
TEST(Utf8Test, ValidityAndCodeUnits) {
    struct Case {
        std::string text;
        bool valid;
        std::size_t utf16Units;
    };
    const Case cases[] = {
        {"", true, 0},
        {"plain ascii text, longer than eight bytes", true, 41},
        {"\xc3\xa9", true, 1},               // é
        {"\xe2\x82\xac", true, 1},           // €
        {"\xf0\x9f\x98\x80", true, 2},       // emoji: a surrogate pair
        {"\xf4\x8f\xbf\xbf", true, 2},       // U+10FFFF
        {"\xc0\xaf", false, 2},              // overlong "/"
        {"\xe0\x80\xaf", false, 3},          // overlong, three bytes
        {"\xed\xa0\x80", false, 3},          // surrogate
        {"\xf4\x90\x80\x80", false, 4},      // above U+10FFFF
        {"\xf0\x9f\x98", false, 3},          // truncated
        {"\x80", false, 1},                  // stray continuation
        {"abcdefgh\xff", false, 9},          // invalid after the ASCII fast path
        {std::string("a\0b", 3), true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(utf8::isValid(c.text), c.valid);
        EXPECT_EQ(utf8::utf16Length(c.text), c.utf16Units);
    }
}

TEST(IsoTimeTest, UtcWithMillisecondsAndMicrosecondsWhenPresent) {
    using namespace std::chrono;
    // Adding durations to a sys_days date gives a UTC time, so the expected texts do not depend on
    // the machine's time zone.
    const WallTime base = sys_days{year{2026} / December / 15} + hours(2) + minutes(19) + seconds(45);
    struct Case {
        WallTime time;
        const char* text;
    };
    // Six digits appear only when the microseconds are not a whole number of milliseconds: 123000
    // gives ".123" and 1 gives ".000001". The last row lies before the epoch and must round down
    // to the previous second, so that the fraction stays positive.
    const Case cases[] = {
        {base + microseconds(123456), "2026-12-15T02:19:45.123456Z"},
        {base + microseconds(123000), "2026-12-15T02:19:45.123Z"},
        {base, "2026-12-15T02:19:45.000Z"},
        {base + microseconds(1), "2026-12-15T02:19:45.000001Z"},
        {base + nanoseconds(999), "2026-12-15T02:19:45.000Z"},  // below a microsecond: dropped
        {WallTime{}, "1970-01-01T00:00:00.000Z"},
        {WallTime{} - microseconds(1), "1969-12-31T23:59:59.999999Z"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatIsoUtc(c.time), c.text);
}
