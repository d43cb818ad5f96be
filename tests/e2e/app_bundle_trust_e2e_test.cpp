// Bundles the real program can trust over its life: a new bundle whose page
// never sends READY is rolled back without the error view and its ETag is not
// fetched again; a program killed during that first launch rolls back at the
// next start; with start from the cache, a hanging mirror does not hold up the
// cached course, and a newer bundle fetched in the background shows at the
// start after (never under the running page).
#include "tests/e2e/bundle_e2e_fixture.h"

using namespace brevina;
using namespace brevina::e2e;

namespace {

// A bundle that says which version it is (version.txt); `silent` replaces its
// main page with one that never sends READY.
AdjustBundle version(const std::string& name, bool silent = false) {
    return [name, silent](const fs::path& stage) {
        std::ofstream(stage / "version.txt") << name;
        if (silent) fs::copy_file(stage / "silent.html", stage / "index.html", fs::copy_options::overwrite_existing);
    };
}

class BundleTrustE2E : public BundleE2ETest {
protected:
    std::string installedVersion() const {
        return test::readFile(home / "com.brevina.LmsApp/static-sdk-assets" / sdkId / "version.txt");
    }
};

}  // namespace

TEST_F(BundleTrustE2E, ABundleThatNeverSendsReadyIsRolledBackAndNotFetchedAgain) {
    publish(version("good"));
    {
        App first(bus, home, mirror.url());
        runUntilReady(first);
    }
    ASSERT_EQ(installedVersion(), "good");

    publish(version("broken", /*silent=*/true));
    {
        App second(bus, home, mirror.url());
        ASSERT_TRUE(second.process().waitForLine("SdkManager [ERR] Rolled back e2e-course to its previous bundle: "
                                                 "it sent no READY within 15 s",
                                                 60s))
            << second.process().transcript();
        const auto states = runUntilReady(second);
        EXPECT_EQ(std::count(states.begin(), states.end(), "error"), 0) << "no error view on the way back";
        EXPECT_EQ(installedVersion(), "good");
    }
    {
        App third(bus, home, mirror.url());
        runUntilReady(third);
        EXPECT_TRUE(third.process().waitForLine(" of e2e-course is blocked after a failed launch", 5s))
            << third.process().transcript();
        EXPECT_FALSE(third.process().hasLine("Rolled back"));
        EXPECT_EQ(installedVersion(), "good");
    }

    publish(version("fixed"));
    App fourth(bus, home, mirror.url());
    runUntilReady(fourth);
    EXPECT_EQ(installedVersion(), "fixed");
}

TEST_F(BundleTrustE2E, AProgramKilledDuringTheFirstLaunchRollsBackAtTheNextStart) {
    publish(version("good"));
    {
        App first(bus, home, mirror.url());
        runUntilReady(first);
    }
    publish(version("broken", /*silent=*/true));
    {
        App second(bus, home, mirror.url());
        // The new bundle is installed and launched; the program dies before the 15 s are up.
        const auto states =
            watchShellState(bus, [](const std::string& s) { return s.starts_with("running"); }, 60s);
        ASSERT_FALSE(states.empty());
        ASSERT_TRUE(states.back().starts_with("running")) << second.process().transcript();
        ASSERT_EQ(installedVersion(), "broken");
        second.process().kill();
    }
    App third(bus, home, mirror.url());
    ASSERT_TRUE(third.process().waitForLine("Rolled back e2e-course to its previous bundle: the program ended before "
                                            "the new bundle sent READY",
                                            60s))
        << third.process().transcript();
    runUntilReady(third);
    EXPECT_EQ(installedVersion(), "good");
}

TEST_F(BundleTrustE2E, StartFromTheCacheShowsTheCachedCourseWhileTheMirrorHangs) {
    const std::vector<std::pair<std::string, std::string>> fromCache{{"BREVINA_START_FROM_CACHE", "1"}};
    publish(version("cached"));
    {
        App first(bus, home, mirror.url(), fromCache);
        runUntilReady(first);
    }
    publish(version("newer"));
    mirror.setMode("slow");
    {
        App second(bus, home, mirror.url(), fromCache);
        runUntilReady(second, 20s);  // inside the configuration's own 10 s time-out
        EXPECT_TRUE(second.process().hasLine("Starting from the cached bundle of e2e-course"));
        EXPECT_EQ(installedVersion(), "cached");
    }
    // The mirror is back: the cached bundle shows at once again, and the
    // background update fetches the newer configuration and bundle, which
    // waits for the next start instead of replacing the shown one.
    mirror.setMode("normal");
    {
        App third(bus, home, mirror.url(), fromCache);
        runUntilReady(third);
        EXPECT_TRUE(third.process().waitForLine("A new bundle of e2e-course is staged while its page is shown", 60s))
            << third.process().transcript();
        EXPECT_EQ(installedVersion(), "cached");
    }
    App fourth(bus, home, mirror.url(), fromCache);
    runUntilReady(fourth);
    EXPECT_EQ(installedVersion(), "newer");
    EXPECT_FALSE(fourth.process().hasLine("Rolled back"));
}
