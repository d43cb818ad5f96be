// What the stream route asks an origin for, and how it reads the origin's
// partial answers.
#include <gtest/gtest.h>

#include "app/media/stream_remote.h"

using namespace brevina;

// Only the start moves, down to a multiple of 16, and the end stays as asked. wantedFirst keeps
// the player's own first byte, so the surplus at the front can be dropped: bytes=15-16 is fetched
// from 0 and byte 15 is the first one wanted.
TEST(StreamRemoteTest, RangesAskTheOriginFromABlockBoundary) {
    struct Case {
        std::optional<std::string> player;
        std::optional<std::string> upstream;
        std::uint64_t wantedFirst;
    };
    // For 1000001 the block starts at 62500 * 16 = 1000000. Values that cannot be used as one
    // range, including a number too large for 64 bits, send no range at all and want byte 0.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 0},
        {"bytes=0-", "bytes=0-", 0},
        {"bytes=15-16", "bytes=0-16", 15},
        {"bytes=16-31", "bytes=16-31", 16},
        {"bytes=1000001-", "bytes=1000000-", 1000001},
        {"bytes=-500", "bytes=-500", 0},      // a suffix: only the origin knows where it starts
        {"bytes=5-3", std::nullopt, 0},       // not a range: the whole source
        {"bytes=0-1,5-6", std::nullopt, 0},   // a list
        {"bytes=x-4", std::nullopt, 0},
        {"items=0-4", std::nullopt, 0},
        {"bytes=99999999999999999999-", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.player.value_or("(none)"));
        const UpstreamRange range = upstreamRangeFor(c.player);
        EXPECT_EQ(range.header, c.upstream);
        EXPECT_EQ(range.wantedFirst, c.wantedFirst);
    }
}

TEST(StreamRemoteTest, ContentRangeValues) {
    struct Case {
        std::string value;
        std::optional<std::uint64_t> first, last, total;
        bool valid;
    };
    // A '*' for the total is accepted and leaves it empty, but a '*' in place of the range is
    // refused, as is a value without a total.
    const Case cases[] = {
        {"bytes 0-9/10", 0, 9, 10, true},
        {"bytes 16-31/*", 16, 31, std::nullopt, true},
        {"bytes 5-3/10", {}, {}, {}, false},
        {"bytes */10", {}, {}, {}, false},
        {"items 0-9/10", {}, {}, {}, false},
        {"bytes 0-9/ten", {}, {}, {}, false},
        {"bytes 0-9", {}, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::optional<ContentRange> parsed = parseContentRange(c.value);
        ASSERT_EQ(parsed.has_value(), c.valid);
        // Rejected values have no fields to compare, and reading them through an empty optional
        // would be undefined.
        if (!parsed) continue;
        EXPECT_EQ(parsed->first, c.first);
        EXPECT_EQ(parsed->last, c.last);
        EXPECT_EQ(parsed->total, c.total);
    }
}
