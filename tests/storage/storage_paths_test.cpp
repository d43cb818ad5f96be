// The path rules of local storage: segment sanitising, record paths and
// plain-file paths, and the namespace directory names.
#include "app/storage/storage_paths.h"

#include <gtest/gtest.h>

#include "app/storage/storage_namespace.h"

using namespace brevina;

// ASCII letters, digits, underscore and hyphen stay as they are. Counting in UTF-16 units means
// the number of underscores does not follow the number of bytes.
TEST(SanitizeSegmentTest, ReplacesOneUnderscorePerUtf16CodeUnit) {
    struct Case {
        // A std::string rather than a literal pointer, because one input holds a NUL byte and
        // would end there.
        std::string in;
        const char* out;
    };
    // In the fifth row five bytes become three characters: each two-byte letter turns into one
    // underscore and the "t" stays. Dots are replaced too, so ".." cannot come out as a step to
    // the parent directory.
    const Case cases[] = {
        {"Az09_-", "Az09_-"},
        {"a.b c", "a_b_c"},
        {".", "_"},
        {"..", "__"},
        {"\xc3\xa9t\xc3\xa9", "_t_"},          // two-byte characters
        {"\xe2\x82\xac", "_"},                 // three bytes, one code unit
        {"x\xf0\x9f\x98\x80y", "x__y"},        // beyond the basic plane: a surrogate pair
        {"\xff\xfe", "__"},                    // malformed bytes: one each
        {"\xf0\x9f\x98", "___"},               // a truncated sequence: one per byte
        {std::string("a\0b", 3), "a_b"},
        {"a/b\\c", "a_b_c"},
        {"", ""},
    };
    // PrintToString escapes control and malformed bytes, which keeps a failure message readable.
    for (const Case& c : cases) EXPECT_EQ(sanitizeSegment(c.in), c.out) << testing::PrintToString(c.in);
}

// Empty segments in the middle or at the front vanish, but the last one is kept even when empty.
// So "a//b/" gives a, b and an empty name that becomes ".enc".
TEST(RecordPathTest, SanitisedSegmentsLastOneEndingInEnc) {
    const std::filesystem::path dir = "/root/projects";
    struct Case {
        const char* key;
        const char* below;
    };
    const Case cases[] = {
        {"p1/notes/today", "p1/notes/today.enc"},
        {"a.b c", "a_b_c.enc"},
        {"a.b/c d", "a_b/c_d.enc"},
        {"", ".enc"},
        {"a//b/", "a/b/.enc"},
        {"/", ".enc"},
        {"../../etc/passwd", "__/__/etc/passwd.enc"},
    };
    // Paths are compared by their components; the test needs no such directory on disk.
    for (const Case& c : cases) EXPECT_EQ(recordPathBelow(dir, c.key), dir / c.below) << c.key;
}

// Empty segments are dropped under both rules. A ".." segment is refused before sanitising could
// turn it into "__", even in "p1/..", which would not leave the base.
TEST(PlainFilePathTest, SegmentRulesAndDotDot) {
    const std::filesystem::path base = "/base";
    struct Case {
        SegmentRule rule;
        const char* relPath;
        std::optional<const char*> below;  // absent: names no file
    };
    const Case cases[] = {
        {SegmentRule::sanitizeAllButLast, "f/a b.pdf", "f/a b.pdf"},
        {SegmentRule::sanitizeAllButLast, "a.b/c d/e f.pdf", "a_b/c_d/e f.pdf"},
        {SegmentRule::sanitizeAllButLast, "//p1//report.pdf", "p1/report.pdf"},
        {SegmentRule::sanitizeAllButLast, "report.pdf", "report.pdf"},
        {SegmentRule::sanitizeAllButLast, "", ""},
        {SegmentRule::keepAll, "sdk.v1/index page.html", "sdk.v1/index page.html"},
        {SegmentRule::keepAll, "a//b/", "a/b"},
        {SegmentRule::keepAll, "...", "..."},
        {SegmentRule::sanitizeAllButLast, "..", std::nullopt},
        {SegmentRule::sanitizeAllButLast, "p1/../../x", std::nullopt},
        {SegmentRule::sanitizeAllButLast, "p1/..", std::nullopt},
        {SegmentRule::keepAll, "a/../b", std::nullopt},
        {SegmentRule::keepAll, "../x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relPath);
        const auto path = plainFilePathBelow(base, c.relPath, c.rule);
        // This must stop the test on a mismatch: the next line dereferences the expected value
        // whenever a path came back.
        ASSERT_EQ(path.has_value(), c.below.has_value());
        // The double star reads the first character of the expected text, which is NUL when the
        // text is empty. That case needs the base itself, because appending an empty path adds a
        // trailing separator and "/base/" does not equal "/base".
        if (path) EXPECT_EQ(*path, **c.below ? base / *c.below : base);
    }
    // A NUL byte would end the path early in the system call ("..\0x" as "..").
    EXPECT_FALSE(plainFilePathBelow(base, std::string("..\0x/y", 6), SegmentRule::keepAll));
}

TEST(StorageNamespaceTest, DirectoryNamesBothWays) {
    const std::pair<StorageNamespace, const char*> names[] = {
        {StorageNamespace::global, "__global"},
        {StorageNamespace::projects, "projects"},
        {StorageNamespace::staticSdkAssets, "static-sdk-assets"},
        {StorageNamespace::downloadedFiles, "downloaded-files"},
    };
    // Checking both directions from one table keeps the two mappings inverse to each other.
    for (const auto& [ns, name] : names) {
        EXPECT_EQ(directoryName(ns), name);
        EXPECT_EQ(namespaceFromDirectoryName(name), ns);
    }
    // The lookup wants the exact directory name: the enumerator's own spelling, without the two
    // underscores, finds nothing.
    EXPECT_EQ(namespaceFromDirectoryName("global"), std::nullopt);
    EXPECT_EQ(namespaceFromDirectoryName(""), std::nullopt);
}
