// Bundles whose versions share every file name, as real bundles do: after a
// rollback inside the running program, after an update and at the next start,
// every file the page runs comes from the live bundle, never from the web
// view's caches or the server's memory of a replaced one. Each script of the
// test page logs "E2E ran {"file", "version"}".
#include "tests/e2e/bundle_e2e_fixture.h"

using namespace brevina;
using namespace brevina::e2e;

namespace {

// The test SDK with its scripts marked as `name`'s; `silent`: probe.js only
// logs, so the page never sends READY. index.html is the same in every version.
AdjustBundle marked(const std::string& name, bool silent = false) {
    return [name, silent](const fs::path& stage) {
        auto ranLine = [&](const char* file) {
            return "console.log('E2E ran ' + JSON.stringify({file: '" + std::string(file) + "', version: '" + name +
                   "'}));\n";
        };
        std::ofstream(stage / "e2e-config.js", std::ios::app) << ranLine("e2e-config.js");
        if (silent)
            std::ofstream(stage / "probe.js", std::ios::trunc) << ranLine("probe.js");
        else
            std::ofstream(stage / "probe.js", std::ios::app) << ranLine("probe.js");
    };
}

class FreshBundleFilesE2E : public BundleE2ETest {
protected:
    // The versions of the files the page ran, in order, after the first line
    // containing `after` (from the start when empty).
    static std::vector<std::string> ranVersions(const Process& app, const std::string& after = "") {
        std::vector<std::string> versions;
        bool counting = after.empty();
        for (const auto& line : app.lines()) {
            if (!counting) {
                counting = line.find(after) != std::string::npos;
                continue;
            }
            const auto at = line.find("SDK: E2E ran ");
            if (at == std::string::npos) continue;
            const Json ran = Json::parse(line.substr(at + 13), nullptr, false);
            if (ran.is_object()) versions.push_back(ran.value("file", "?") + "=" + ran.value("version", "?"));
        }
        return versions;
    }
};

const std::vector<std::string> v1Files = {"e2e-config.js=v1", "probe.js=v1"};

}  // namespace

TEST_F(FreshBundleFilesE2E, TheRolledBackPageRunsOnlyTheGoodBundlesFiles) {
    publish(marked("v1"));
    {
        App first(bus, home, mirror.url());
        runUntilReady(first);
        EXPECT_EQ(ranVersions(first.process()), v1Files);
    }
    publish(marked("v2", /*silent=*/true));
    App second(bus, home, mirror.url());
    ASSERT_TRUE(second.process().waitForLine("Rolled back e2e-course to its previous bundle: it sent no READY", 60s))
        << second.process().transcript();
    const auto rolledBack = std::chrono::steady_clock::now();
    const auto states = runUntilReady(second);
    std::printf("from the rollback to the restored page's READY: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - rolledBack)
                                           .count()));
    EXPECT_EQ(std::count(states.begin(), states.end(), "error"), 0) << "no error view on the way back";
    EXPECT_EQ(ranVersions(second.process()).front(), "e2e-config.js=v2") << "v2 ran first";
    test::runLoopUntil([&] { return ranVersions(second.process(), "Rolled back").size() >= 2; }, 5s);
    EXPECT_EQ(ranVersions(second.process(), "Rolled back"), v1Files) << second.process().transcript();
}

TEST_F(FreshBundleFilesE2E, AnUpdateRunsOnlyTheNewFilesNowAndAtTheNextStart) {
    const std::vector<std::pair<std::string, std::string>> fromCache{{"BREVINA_START_FROM_CACHE", "1"}};
    publish(marked("v1"));
    {
        App first(bus, home, mirror.url(), fromCache);
        runUntilReady(first);
    }
    // Start from the cache with a fast mirror: the cached bundle shows, and
    // the new one is staged for the next start, not swapped in under the page.
    publish(marked("v2"));
    {
        App second(bus, home, mirror.url(), fromCache);
        runUntilReady(second);
        ASSERT_TRUE(second.process().waitForLine("is staged while its page is shown", 30s))
            << second.process().transcript();
        EXPECT_EQ(ranVersions(second.process()), v1Files);
    }
    const std::vector<std::string> v2Files = {"e2e-config.js=v2", "probe.js=v2"};
    {
        App third(bus, home, mirror.url(), fromCache);
        runUntilReady(third);
        EXPECT_EQ(ranVersions(third.process()), v2Files) << third.process().transcript();
    }
    App fourth(bus, home, mirror.url(), fromCache);
    runUntilReady(fourth);
    EXPECT_EQ(ranVersions(fourth.process()), v2Files) << fourth.process().transcript();
}
