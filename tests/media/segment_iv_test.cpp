// Segment numbers in names and urls, segment ivs, and hex decoding.
#include <gtest/gtest.h>

#include "app/media/segment_iv.h"
#include "app/storage/hex.h"

using namespace brevina;

TEST(SegmentNumberTest, FindsTheFirstMatchOfThePattern) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> number;
    };
    const Case cases[] = {
        {"___17.ts", 17},
        {"https://host/v/___12.ts?sig=x", 12},
        {"https://host/v/seg12.ts", std::nullopt},
        {"video___7.ts.bak", std::nullopt},
        {"__7.ts", std::nullopt},
        {"____8.ts", 8},  // four underscores: the match starts at the second
        {"___.ts", std::nullopt},
        {"___007.ts", 7},
        {"___1.ts?a___2.ts", 1},
        {"___1.tsx/___2.ts", 2},  // the first candidate fails, a later one matches
        {"___1.TS", std::nullopt},
        {"___9223372036854775807.ts", 9223372036854775807ull},
        // The first match decides even when its number is too large for 63 bits.
        {"___9223372036854775808.ts?x=___3.ts", std::nullopt},
        {"___99999999999999999999999.ts", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(segmentNumber(c.text), c.number);
    }
}

TEST(SegmentIvTest, KeepsTheBaseIvHeadAndAppendsTheNumberBigEndian) {
    const std::string base = decodeHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    EXPECT_EQ(segmentIv(base, 0), decodeHex("a0a1a2a3a4a5a6a70000000000000000"));
    EXPECT_EQ(segmentIv(base, 0x0102030405060708ull), decodeHex("a0a1a2a3a4a5a6a70102030405060708"));
    EXPECT_EQ(segmentIv(decodeHex("0001020304050607"), 1), decodeHex("00010203040506070000000000000001"));
    EXPECT_THROW(segmentIv(decodeHex("00010203040506"), 1), std::invalid_argument);
}

TEST(HexTest, DecodesPairsInEitherCaseAndRejectsTheRest) {
    EXPECT_EQ(decodeHex(""), "");
    EXPECT_EQ(decodeHex("00fFaB7e"), std::string("\x00\xff\xab\x7e", 4));
    for (const char* bad : {"0", "abc", "0g", "zz", " 0", "0x12"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(decodeHex(bad), std::invalid_argument);
    }
}
