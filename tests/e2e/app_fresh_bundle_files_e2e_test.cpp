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
// logs (and then runs `thenRun`), so the page never sends READY;
// `configThenRun` runs at the end of e2e-config.js, which index.html loads
// first, in its head. index.html is the same in every version.
AdjustBundle marked(const std::string& name, bool silent = false, const std::string& thenRun = "",
                    const std::string& configThenRun = "") {
    return [=](const fs::path& stage) {
        auto ranLine = [&](const char* file) {
            return "console.log('E2E ran ' + JSON.stringify({file: '" + std::string(file) + "', version: '" + name +
                   "'}));\n";
        };
        std::ofstream(stage / "e2e-config.js", std::ios::app) << ranLine("e2e-config.js") << configThenRun;
        if (silent)
            std::ofstream(stage / "probe.js", std::ios::trunc) << ranLine("probe.js") << thenRun;
        else
            std::ofstream(stage / "probe.js", std::ios::app) << ranLine("probe.js");
    };
}

// A TCP port on loopback that takes connections and never answers, for as
// long as the object lives: a request to it (over TLS, so that an https page
// may make it) never ends.
class SilentPort {
public:
    SilentPort() : m_listener(g_socket_listener_new()) {
        m_port = g_socket_listener_add_any_inet_port(m_listener, nullptr, nullptr);
    }
    ~SilentPort() {
        g_socket_listener_close(m_listener);
        g_object_unref(m_listener);
    }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    int port() const { return m_port; }

private:
    GSocketListener* m_listener;
    int m_port = 0;
};

// A loopback port nothing listens on: a connection to it is refused at once.
int closedPort() {
    GSocketListener* listener = g_socket_listener_new();
    const int port = g_socket_listener_add_any_inet_port(listener, nullptr, nullptr);
    g_socket_listener_close(listener);
    g_object_unref(listener);
    return port;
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

// The other ways a new bundle fails, each with a v2 whose files have v1's
// names: the rolled-back page runs v1's files only, sends READY, and the
// error view never shows.
TEST_F(FreshBundleFilesE2E, EveryFailureRollsBackToAPageOfTheGoodBundlesFilesOnly) {
    const SilentPort silent;
    struct Case {
        const char* label;
        AdjustBundle v2;
        bool killBeforeReady;  // the program is killed during v2's first launch and started again
        std::string rollbackLine;
    };
    const std::vector<Case> cases = {
        {"main frame fails within a second",
         marked("v2", true, "location.href = 'http://127.0.0.1:" + std::to_string(closedPort()) + "/';\n"), false,
         "Rolled back e2e-course to its previous bundle: its main page failed to load"},
        {"page never finishes loading",
         marked("v2", true, "", "document.write('<script src=\"https://127.0.0.1:" + std::to_string(silent.port()) +
                                    "/never.js\"></' + 'script>');\n"),
         false, "Rolled back e2e-course to its previous bundle: its page did not finish loading within 60 s"},
        {"killed before READY", marked("v2", true), true,
         "Rolled back e2e-course to its previous bundle: the program ended before the new bundle sent READY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path caseHome = dir.path() / ("home-" + std::string(c.label));
        publish(marked("v1"));
        {
            App first(bus, caseHome, mirror.url());
            runUntilReady(first);
        }
        publish(c.v2);
        std::optional<App> failing;
        failing.emplace(bus, caseHome, mirror.url());
        if (c.killBeforeReady) {
            ASSERT_TRUE(test::runLoopUntil([&] { return !ranVersions(failing->process()).empty(); }, 60s))
                << failing->process().transcript();
            EXPECT_EQ(ranVersions(failing->process()).front(), "e2e-config.js=v2") << "v2's page was launched";
            failing->process().kill();
            failing.emplace(bus, caseHome, mirror.url());
        }
        App& app = *failing;
        ASSERT_TRUE(app.process().waitForLine(c.rollbackLine, 90s)) << app.process().transcript();
        const auto states = runUntilReady(app);
        EXPECT_EQ(std::count(states.begin(), states.end(), "error"), 0) << "no error view on the way back";
        test::runLoopUntil([&] { return ranVersions(app.process(), "Rolled back").size() >= 2; }, 5s);
        EXPECT_EQ(ranVersions(app.process(), "Rolled back"), v1Files) << app.process().transcript();
        if (c.killBeforeReady) EXPECT_EQ(ranVersions(app.process()), v1Files) << "the restarted program ran no v2 file";
    }
}
