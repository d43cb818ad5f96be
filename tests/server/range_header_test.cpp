#include "app/server/range_header.h"

#include <gtest/gtest.h>

#include <string>

using namespace brevina;

namespace {

constexpr auto whole = RangeAnswerKind::wholeFile;
constexpr auto partial = RangeAnswerKind::partial;
constexpr auto unsatisfiable = RangeAnswerKind::unsatisfiable;

}  // namespace

TEST(RangeHeaderTest, AnswersSingleRangesWithinTheFile) {
    struct Case {
        std::optional<std::string> header;
        std::uint64_t size;
        RangeAnswer expected;
    };
    const Case cases[] = {
        {std::nullopt, 10, {whole}},
        {"items=0-1", 10, {whole}},
        {"Bytes=0-1", 10, {whole}},
        {" bytes=0-1", 10, {whole}},
        {"bytes=0-", 10, {partial, 0, 9}},
        {"bytes=2-4", 10, {partial, 2, 4}},
        {"bytes=9-9", 10, {partial, 9, 9}},
        {"bytes=0-10", 10, {partial, 0, 9}},
        {"bytes=0-99", 10, {partial, 0, 9}},
        {"bytes=3-9223372036854775807", 10, {partial, 3, 9}},
        {"bytes=-3", 10, {partial, 7, 9}},
        {"bytes=-10", 10, {partial, 0, 9}},
        {"bytes=-20", 10, {partial, 0, 9}},
        {"bytes= 2 - 4 ", 10, {partial, 2, 4}},
        {"bytes=10-", 10, {unsatisfiable}},
        {"bytes=10-12", 10, {unsatisfiable}},
        {"bytes=5-3", 10, {unsatisfiable}},
        {"bytes=-0", 10, {unsatisfiable}},
        {"bytes=0-1,5-6", 10, {unsatisfiable}},
        {"bytes=1-2-3", 10, {unsatisfiable}},
        {"bytes=", 10, {unsatisfiable}},
        {"bytes=5", 10, {unsatisfiable}},
        {"bytes=0-", 0, {unsatisfiable}},
        {"bytes=-5", 0, {unsatisfiable}},
        {"bytes=0-0", 0, {unsatisfiable}},
        {std::nullopt, 0, {whole}},
        {"bytes=4294967296-4294967300", 8589934592ULL, {partial, 4294967296ULL, 4294967300ULL}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.value_or("(none)") + " of " + std::to_string(c.size));
        EXPECT_EQ(answerRange(c.header, c.size), c.expected);
    }
}

TEST(RangeHeaderTest, NumbersThatDoNotParseRaise) {
    for (const char* header :
         {"bytes=a-5", "bytes=0-b", "bytes=-", "bytes=-x", "bytes=+1-2", "bytes=1.5-2", "bytes=0-99999999999999999999",
          "bytes=9223372036854775808-", "bytes=-18446744073709551616"}) {
        SCOPED_TRACE(header);
        EXPECT_THROW(answerRange(std::string_view(header), 10), RangeHeaderError);
    }
}
