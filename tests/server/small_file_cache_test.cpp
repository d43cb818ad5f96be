#include "app/server/small_file_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/runtime/clock.h"
#include "app/server/bundle_swap_notices.h"

using namespace brevina;
using namespace std::chrono_literals;

namespace {

BytesPtr bytesOf(const std::string& text) { return BytesPtr(g_bytes_new(text.data(), text.size())); }

std::string textOf(const BytesPtr& bytes) {
    if (!bytes) return "<none>";
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    return std::string(data ? data : "", size);
}

class SmallFileCacheTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::install(&clock); }
    void TearDown() override { Clock::install(nullptr); }
    void keep(SmallFileCache& cache, const std::string& path, const std::string& text) {
        cache.keep(path, bytesOf(text).get());
    }
    VirtualClock clock;
};

}  // namespace

TEST_F(SmallFileCacheTest, AnEntryIsTrustedOnlyWhileFresh) {
    struct Case {
        std::chrono::milliseconds age;
        std::string found;
    };
    const Case cases[] = {{0ms, "body"}, {999ms, "body"}, {1000ms, "<none>"}, {5000ms, "<none>"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age.count());
        SmallFileCache cache({.maxFileSize = 16, .maxBytes = 64, .freshFor = 1000ms});
        keep(cache, "/a.js", "body");
        clock.advance(c.age);
        EXPECT_EQ(textOf(cache.find("/a.js")), c.found);
        EXPECT_EQ(textOf(cache.find("/other.js")), "<none>");
    }
}

TEST_F(SmallFileCacheTest, KeepsACopyAndReplacesAnEntryWithItsNewContent) {
    SmallFileCache cache({.maxFileSize = 16, .maxBytes = 64, .freshFor = 1000ms});
    std::string text = "first";
    BytesPtr original = bytesOf(text);
    cache.keep("/a.js", original.get());
    original.reset();  // the caller's bytes may go; the cache has its own
    EXPECT_EQ(textOf(cache.find("/a.js")), "first");

    clock.advance(600ms);
    keep(cache, "/a.js", "second");
    clock.advance(600ms);  // stale if the first reading's time had been kept
    EXPECT_EQ(textOf(cache.find("/a.js")), "second");
    EXPECT_EQ(cache.totalBytes(), 6u);
}

TEST_F(SmallFileCacheTest, StaysWithinItsSizeLimits) {
    SmallFileCache cache({.maxFileSize = 10, .maxBytes = 20, .freshFor = 1000ms});
    keep(cache, "/big.js", std::string(11, 'x'));
    EXPECT_EQ(textOf(cache.find("/big.js")), "<none>") << "larger than a file may be";

    keep(cache, "/old.js", "0123456789");
    clock.advance(1500ms);
    keep(cache, "/a.js", "aaaaaaaaa");
    keep(cache, "/b.js", "bbbbbbbbb");  // over the total: the stale entry goes first
    EXPECT_EQ(textOf(cache.find("/a.js")), "aaaaaaaaa");
    EXPECT_EQ(textOf(cache.find("/b.js")), "bbbbbbbbb");
    EXPECT_EQ(cache.totalBytes(), 18u);

    keep(cache, "/c.js", "ccc");  // still over with every entry fresh: all go
    EXPECT_EQ(textOf(cache.find("/a.js")), "<none>");
    EXPECT_EQ(textOf(cache.find("/c.js")), "ccc");
    EXPECT_EQ(cache.totalBytes(), 3u);
}

TEST_F(SmallFileCacheTest, ASwappedDirectoryIsNeverServedFromItsOldEntries) {
    BundleSwapNotices swaps;
    SmallFileCache cache({.maxFileSize = 16, .maxBytes = 64, .freshFor = 1000ms}, &swaps);
    keep(cache, "/assets/a/app.js", "v2");
    keep(cache, "/assets/ab/app.js", "other");  // a sibling whose name starts the same
    keep(cache, "/assets/b/app.js", "b");

    swaps.noteSwapped("/assets/a");
    EXPECT_EQ(textOf(cache.find("/assets/a/app.js")), "<none>");
    EXPECT_EQ(textOf(cache.find("/assets/ab/app.js")), "other");
    EXPECT_EQ(textOf(cache.find("/assets/b/app.js")), "b");
    EXPECT_EQ(cache.totalBytes(), 6u);
}

TEST_F(SmallFileCacheTest, AFileReadAcrossASwapIsNotKept) {
    struct Case {
        const char* name;
        bool swapBeforeTicket;
        bool swapDuringRead;
        bool findBetween;  // another request saw the swap before this read ended
        std::string found;
    };
    const Case cases[] = {
        {"no swap", false, false, false, "body"},
        {"swap before the read began", true, false, false, "body"},
        {"swap during the read", false, true, false, "<none>"},
        {"swap during the read, seen by another request", false, true, true, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BundleSwapNotices swaps;
        SmallFileCache cache({.maxFileSize = 16, .maxBytes = 64, .freshFor = 1000ms}, &swaps);
        if (c.swapBeforeTicket) swaps.noteSwapped("/assets/a");
        const std::uint64_t ticket = cache.ticket();
        if (c.swapDuringRead) swaps.noteSwapped("/assets/a");
        if (c.findBetween) cache.find("/assets/a/other.js");
        cache.keep("/assets/a/app.js", bytesOf("body").get(), ticket);
        EXPECT_EQ(textOf(cache.find("/assets/a/app.js")), c.found);
    }
}
