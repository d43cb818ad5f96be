// The app variant: reading "assets/app_variant.json", and the mode line.
#include <gtest/gtest.h>

#include <fstream>

#include "app/config/app_variant.h"
#include "tests/shell/shell_test_fakes.h"
#include "tests/support/run_loop.h"
#include "tests/support/temp_dir.h"

using namespace brevina;

// Feeds variant documents to AppVariant as text, from a temporary file and from the default asset,
// then checks the project id, the dev servers and the mode line. A bad document does not throw: it
// ends in production mode, like a document without servers. The loading tasks are run to
// completion before their results are read.
TEST(AppVariantTest, ReadsTheAssetAndLogsTheMode) {
    struct Case {
        const char* name;
        // Empty stands for a missing asset, which apply accepts as input.
        std::optional<std::string> asset;
        std::optional<std::string> fixedProjectId;
        AppVariant::DevServers servers;
        const char* line;
    };
    // A list or string in place of the servers object drops only the servers and keeps p2 or p3. A
    // number inside the object fails the whole read, so p4 is lost as well.
    const Case cases[] = {
        {"two servers, in the asset's order", R"({"fixedProjectId":"p1","devServers":{"zeta":"http://a","alpha":"http://b"}})",
         "p1", {{"zeta", "http://a"}, {"alpha", "http://b"}}, "AppVariant [INF] DEV MODE — 2 servers"},
        {"empty object", R"({"devServers":{}})", std::nullopt, {}, "AppVariant [INF] Production mode"},
        {"no key, null project", R"({"fixedProjectId":null})", std::nullopt, {}, "Production mode"},
        {"servers as a list keep the project", R"({"fixedProjectId":"p2","devServers":["http://a"]})", "p2", {},
         "Production mode"},
        {"servers as a string", R"({"fixedProjectId":"p3","devServers":"http://a"})", "p3", {}, "Production mode"},
        {"a number among the servers fails the read", R"({"fixedProjectId":"p4","devServers":{"a":"http://a","b":5}})",
         std::nullopt, {}, "Production mode"},
        {"a numeric project id fails before the servers", R"({"fixedProjectId":7,"devServers":{"a":"http://a"}})",
         std::nullopt, {}, "Production mode"},
        {"not JSON", "{fixed", std::nullopt, {}, "Production mode"},
        {"not an object", "[1,2]", std::nullopt, {}, "Production mode"},
        {"missing asset", std::nullopt, std::nullopt, {}, "Production mode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        AppVariant variant;
        variant.apply(c.asset);
        EXPECT_EQ(variant.fixedProjectId(), c.fixedProjectId);
        EXPECT_EQ(variant.devServers(), c.servers);
        // One line per apply, failed reads included; the index below relies on it.
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find(c.line), std::string::npos) << log.lines[0];
    }
}

TEST(AppVariantTest, DevServerLookupAndLoadingFromAFile) {
    test::TempDir dir;
    const auto asset = dir.path() / "app_variant.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(asset) << R"({"devServers":{"course-a":"http://localhost:5173"}})";
    AppVariant variant;
    test::runTask(variant.loadFrom(asset));
    EXPECT_EQ(variant.devServerFor("course-a"), "http://localhost:5173");
    EXPECT_EQ(variant.devServerFor("course-b"), std::nullopt);

    AppVariant missing;
    test::runTask(missing.loadFrom(dir.path() / "absent.json"));
    EXPECT_TRUE(missing.devServers().empty());
}

TEST(AppVariantTest, ThePackagedAssetIsTheProductionDefault) {
    AppVariant variant;
    test::LogCapture log;
    // An asset packaged with dev servers or a fixed project id fails the checks that follow.
    test::runTask(variant.load());
    EXPECT_FALSE(variant.fixedProjectId());
    EXPECT_TRUE(variant.devServers().empty());
    EXPECT_TRUE(log.contains("Production mode"));
}
