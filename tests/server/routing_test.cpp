// The route table, the percent-decoding of a path and the custom-file rule.
#include <gtest/gtest.h>

#include <string>

#include "app/server/file_lookup.h"
#include "app/server/percent_decoding.h"
#include "app/server/route_table.h"

using namespace brevina;

TEST(RouteTableTest, TheFirstMatchingPrefixDecides) {
    struct Case {
        std::string path;
        RouteKind kind;
        std::string rest;
        std::optional<StorageNamespace> ns;
    };
    const Case cases[] = {
        {"/sdk/demo/index.html", RouteKind::sdkAsset, "demo/index.html", std::nullopt},
        {"/sdk/", RouteKind::sdkAsset, "", std::nullopt},
        {"/sdk/a%2Fb", RouteKind::sdkAsset, "a%2Fb", std::nullopt},  // still encoded
        {"/__custom/home/u/a.mp4", RouteKind::customFile, "home/u/a.mp4", std::nullopt},
        {"/downloaded-files/p1/a.pdf", RouteKind::namespaceFile, "p1/a.pdf", StorageNamespace::downloadedFiles},
        {"/static-sdk-assets/demo/x.js", RouteKind::namespaceFile, "demo/x.js", StorageNamespace::staticSdkAssets},
        {"/projects/p1/k", RouteKind::namespaceFile, "p1/k", StorageNamespace::projects},
        {"/__global/g", RouteKind::namespaceFile, "g", StorageNamespace::global},
        {"/health", RouteKind::health, "", std::nullopt},
        {"/stream/0a1b/clip%20a.mp4", RouteKind::stream, "0a1b/clip%20a.mp4", std::nullopt},
        {"/stream", RouteKind::notFound, "", std::nullopt},
        {"/health/", RouteKind::notFound, "", std::nullopt},
        {"/healthz", RouteKind::notFound, "", std::nullopt},
        {"/sdk", RouteKind::notFound, "", std::nullopt},
        {"/SDK/x", RouteKind::notFound, "", std::nullopt},
        {"/global/g", RouteKind::notFound, "", std::nullopt},
        {"", RouteKind::notFound, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Route route = matchRoute(c.path);
        EXPECT_EQ(route.kind, c.kind);
        EXPECT_EQ(route.rest, c.rest);
        EXPECT_EQ(route.storageNamespace, c.ns);
    }
}

TEST(PercentDecodingTest, DecodesEscapesAndKeepsPlusSigns) {
    struct Case {
        std::string encoded;
        std::string decoded;
    };
    const Case cases[] = {
        {"plain/path.txt", "plain/path.txt"},
        {"a%20b", "a b"},
        {"a+b", "a+b"},
        {"a%2Fb%2fc", "a/b/c"},
        {"%2e%2E", ".."},
        {"caf%C3%A9", "caf\xC3\xA9"},
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
        {"nul%00byte", std::string("nul\0byte", 8)},
        {"%25", "%"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(percentDecodeComponent(c.encoded), c.decoded);
    }
}

TEST(PercentDecodingTest, MalformedEscapesAndNonUtf8Raise) {
    for (const char* encoded : {"%", "%4", "a%zz", "%g0", "%C3%28", "%FF", "%C0%AF", "%ED%A0%80"}) {
        SCOPED_TRACE(encoded);
        EXPECT_THROW(percentDecodeComponent(encoded), PercentDecodingError);
    }
}

TEST(CustomFilePathTest, TheRestIsAnAbsolutePathWithoutItsLeadingSlash) {
    EXPECT_EQ(customFilePath("Users/a/b.mp4"), std::filesystem::path("/Users/a/b.mp4"));
    EXPECT_EQ(customFilePath("//tmp///x y.txt"), std::filesystem::path("/tmp/x y.txt"));
    EXPECT_EQ(customFilePath("tmp/../etc/passwd"), std::nullopt);
    EXPECT_EQ(customFilePath(std::string("tmp/a\0b", 7)), std::nullopt);
}
