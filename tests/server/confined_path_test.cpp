// The one confinement rule of every file route and stream URL: a path is cut
// at its literal slashes, each segment decoded on its own, and any segment
// that could leave the root or name something other than itself refuses the
// whole path.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/server/confined_path.h"
#include "app/server/percent_decoding.h"

using namespace brevina;

TEST(ConfinedPath, RefusesEverySpellingOfAnEscape) {
    const char* refused[] = {
        "..",          "../secret.txt",     "a/../../secret.txt", ".",        "a/./b",
        "%2e%2e",      "%2E%2e/secret.txt", ".%2e/x",             "%2e./x",   "%2e",
        "a/%2e/b",     "..%2Fsecret.txt",   "a%2fb",              "a%2Fb",    "demo%2F..%2F..%2Fsecret.txt",
        "..%5Csecret", "a%5cb",             "a\\b",               "..\\x",    "seg___1.ts%00",
        "a%00/b",      "%00",
    };
    for (const char* path : refused) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(confinedPath(path));
        EXPECT_FALSE(confinedPathOrNone(path));
    }
}

TEST(ConfinedPath, KeepsPlainNamesAsSpelledAndDecoded) {
    struct Case {
        const char* encoded;
        std::vector<std::string> segments;
        const char* encodedJoined;
    };
    const Case cases[] = {
        {"demo/index.html", {"demo", "index.html"}, "demo/index.html"},
        {"/Users/a/b.mp4", {"Users", "a", "b.mp4"}, "Users/a/b.mp4"},
        {"a//b/", {"a", "b"}, "a/b"},
        {"my%20docs/a+b.txt", {"my docs", "a+b.txt"}, "my%20docs/a+b.txt"},
        {"...", {"..."}, "..."},  // three dots are a name
        {"..a/.b", {"..a", ".b"}, "..a/.b"},
        {"%C3%A9t%C3%A9.mp4", {"\xC3\xA9t\xC3\xA9.mp4"}, "%C3%A9t%C3%A9.mp4"},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoded);
        const std::optional<ConfinedPath> path = confinedPath(c.encoded);
        ASSERT_TRUE(path);
        EXPECT_EQ(path->segments, c.segments);
        EXPECT_EQ(path->encodedJoined(), c.encodedJoined);
    }
}

TEST(ConfinedPath, MalformedEscapesAndNonUtf8RaiseOrAreRefused) {
    for (const char* path : {"%ff", "a/%C3%28.pdf", "%zz", "a%4", "%", "x/%e2%82"}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(confinedPath(path), PercentDecodingError);
        EXPECT_FALSE(confinedPathOrNone(path));
    }
}
