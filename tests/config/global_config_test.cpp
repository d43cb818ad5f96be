// Parsing the configuration document and the values derived from an SDK entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/config/global_config.h"

using namespace brevina;

namespace {

// Turns JSON literals into GlobalConfig and SdkDescriptor values and compares them with expected
// ones. The first tests cover parsing: defaults, derived ids, the order of entries, and the types
// that are refused. The later ones cover what is computed from a parsed entry, such as its
// directory, main file path and archive address, and the lookup by id.
Json parse(const char* text) { return Json::parse(text); }

}  // namespace

TEST(GlobalConfigTest, ParsesEntriesWithTheirDefaultsAndDerivedIds) {
    struct Case {
        const char* label;
        const char* entry;
        SdkDescriptor expected;
    };
    // Without an id, the last segment of local_path names the entry, so a/b gives b. If that
    // segment is empty, the given main file is used, as with home.html. The empty entry keeps an
    // empty id although its main_file becomes index.html, so that default does not serve as a
    // name.
    const std::vector<Case> cases = {
        {"every key given",
         R"({"id":"reader","main_file":"app/start.html","local_path":"static-sdk-assets/reader",
             "remote_path":"sdk/reader.zip","remote_cdn_url":"https://cdn.example/","extra":[1]})",
         {"reader", "app/start.html", "static-sdk-assets/reader", "sdk/reader.zip", "https://cdn.example/"}},
        {"only local_path: id and directory from its last segment",
         R"({"local_path":"static-sdk-assets/quiz"})", {"quiz", "index.html", "static-sdk-assets/quiz", "", ""}},
        {"local_path ending in / and a main file: the main file names it",
         R"({"local_path":"static-sdk-assets/","main_file":"home.html"})",
         {"home.html", "home.html", "static-sdk-assets/", "", ""}},
        {"empty entry", R"({})", {"", "index.html", "", "", ""}},
        {"nulls count as missing",
         R"({"id":null,"main_file":null,"local_path":"a/b","remote_path":null,"remote_cdn_url":null})",
         {"b", "index.html", "a/b", "", ""}},
        {"local_path without a slash", R"({"local_path":"solo"})", {"solo", "index.html", "solo", "", ""}},
        {"an explicit empty id stays empty", R"({"id":"","local_path":"x/y"})", {"", "index.html", "x/y", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Compares whole descriptors; the unknown key extra in the first row must not disturb the
        // parse.
        EXPECT_EQ(SdkDescriptor::fromJson(parse(c.entry)), c.expected);
    }
}

TEST(GlobalConfigTest, ParsesDocumentsInOrderAndRefusesWrongTypes) {
    struct Case {
        const char* document;
        std::vector<std::string> ids;  // ignored when the document must fail
        bool fails;
    };
    // A null or missing list means no entries, but one bad element fails the whole document: the
    // text b after a valid entry is not skipped. The base url keys are not type-checked, as the
    // number 7 passes.
    const std::vector<Case> cases = {
        {R"({})", {}, false},
        {R"({"id":"doc","all_flutter_sdks":null})", {}, false},
        {R"({"id":null,"all_flutter_sdks":[{"id":"b"},{"id":"a"}],"base_api_urls":["x"],"base_cdn_urls":7})",
         {"b", "a"}, false},
        {R"({"id":12})", {}, true},
        {R"({"all_flutter_sdks":"reader"})", {}, true},
        {R"({"all_flutter_sdks":{"id":"a"}})", {}, true},
        {R"({"all_flutter_sdks":[{"id":"a"},"b"]})", {}, true},
        {R"({"all_flutter_sdks":[{"id":5}]})", {}, true},
        {R"({"all_flutter_sdks":[{"main_file":true}]})", {}, true},
        {R"({"all_flutter_sdks":[{"local_path":["a"]}]})", {}, true},
        {R"({"all_flutter_sdks":[{"remote_path":{}}]})", {}, true},
        {R"({"all_flutter_sdks":[{"remote_cdn_url":1.5}]})", {}, true},
        {R"([{"id":"a"}])", {}, true},
        // What the archive must match is checked at install time, whatever its type.
        {R"({"all_flutter_sdks":[{"id":"a","sha256":42,"signature":{"k":1}},{"id":"b","sha256":null}]})", {"a", "b"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        if (c.fails) {
            EXPECT_THROW(GlobalConfig::fromJson(parse(c.document)), ConfigFormatError);
            // A failing row has no ids to compare, and parsing it again below would throw out of
            // the test.
            continue;
        }
        std::vector<std::string> ids;
        for (const auto& sdk : GlobalConfig::fromJson(parse(c.document)).sdks) ids.push_back(sdk.id);
        EXPECT_EQ(ids, c.ids);
    }
}

// Both values stay raw JSON: AB12 keeps its capitals and 7 stays a number. Null and missing both
// end up empty, as entry b shows with one of each.
TEST(GlobalConfigTest, KeepsTheArchiveDigestAndSignatureAsTheyStand) {
    const auto config = GlobalConfig::fromJson(
        parse(R"({"all_flutter_sdks":[{"id":"a","sha256":"AB12","signature":7},{"id":"b","signature":null}]})"));
    EXPECT_EQ(config.sdks[0].sha256, Json("AB12"));
    EXPECT_EQ(config.sdks[0].signature, Json(7));
    EXPECT_FALSE(config.sdks[1].sha256);
    EXPECT_FALSE(config.sdks[1].signature);
}

// Only the last segment of local_path counts for the directory, so a/b/c lands in
// static-sdk-assets/c under the root, and a and b are dropped.
TEST(GlobalConfigTest, DerivesDirectoryPathsAndArchiveUrl) {
    struct Case {
        const char* localPath;
        const char* mainFile;
        const char* cdn;
        const char* remotePath;
        const char* directoryName;
        const char* mainFilePath;  // below /root
        const char* archiveUrl;
    };
    // The archive address is joined as plain text, with no slash added or removed: a slash on both
    // sides gives two, and none on either side gives none.
    const std::vector<Case> cases = {
        {"static-sdk-assets/reader", "index.html", "https://cdn.example", "/sdk.zip", "reader",
         "/root/static-sdk-assets/reader/index.html", "https://cdn.example/sdk.zip"},
        {"reader", "web/app/main.html", "https://cdn.example/", "/sdk.zip", "reader",
         "/root/static-sdk-assets/reader/web/app/main.html", "https://cdn.example//sdk.zip"},
        {"a/b/c", "/lead//double.html", "https://cdn.example", "sdk.zip", "c",
         "/root/static-sdk-assets/c/lead/double.html", "https://cdn.examplesdk.zip"},
        {"static-sdk-assets/", "index.html", "", "", "", "/root/static-sdk-assets/index.html", ""},
        {"", "index.html", "", "x", "", "/root/static-sdk-assets/index.html", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.localPath);
        SdkDescriptor sdk{"id", c.mainFile, c.localPath, c.remotePath, c.cdn};
        EXPECT_EQ(sdk.directoryName(), c.directoryName);
        // For an empty name the append leaves a trailing separator, and a path with one is not
        // equal to the same path without it.
        EXPECT_EQ(sdk.sdkDirectory("/root"), std::filesystem::path("/root/static-sdk-assets") / c.directoryName);
        // A leading slash in the main file must not replace the root, as appending an absolute
        // path would. Paths compare element by element, so a doubled separator would go unnoticed
        // here.
        EXPECT_EQ(sdk.mainFilePath("/root"), std::filesystem::path(c.mainFilePath));
        EXPECT_EQ(sdk.archiveUrl(), c.archiveUrl);
    }
}

// Parsing accepts the id a twice, and the lookup then goes by document order.
TEST(GlobalConfigTest, FindSdkYieldsTheFirstOfSharedIds) {
    const GlobalConfig config = GlobalConfig::fromJson(parse(
        R"({"all_flutter_sdks":[{"id":"a","main_file":"first.html"},{"id":"b"},{"id":"a","main_file":"second.html"}]})"));
    // Stops the test if nothing is found, since the next line dereferences the result.
    ASSERT_TRUE(config.findSdk("a"));
    EXPECT_EQ(config.findSdk("a")->main_file, "first.html");
    EXPECT_EQ(config.findSdk("b")->id, "b");
    EXPECT_FALSE(config.findSdk("c"));
    EXPECT_FALSE(config.findSdk(""));
}
