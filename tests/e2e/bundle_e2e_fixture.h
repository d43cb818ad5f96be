// The fixture of the end-to-end tests of SDK bundles: a mirror serving the
// test SDK, a data home and a session bus for the programs a test starts.
#pragma once

#include "tests/e2e/e2e_harness.h"

namespace brevina::e2e {

class BundleE2ETest : public ::testing::Test {
protected:
    static constexpr const char* sdkId = "e2e-course";

    // Publishes the test SDK, changed by `bundle`, with its configuration.
    void publish(const AdjustBundle& bundle) {
        writeMirrorContent(root, mirror.url(), sdkId, "index.html", mirror.url(), bundle);
    }
    // Runs the program until its page is ready; the states it went through.
    std::vector<std::string> runUntilReady(App& app, std::chrono::seconds limit = 60s) {
        auto states = watchShellState(bus, [](const std::string& s) { return s == "running+ready"; }, limit);
        EXPECT_FALSE(states.empty());
        if (!states.empty()) EXPECT_EQ(states.back(), "running+ready") << app.process().transcript();
        return states;
    }

    test::TempDir dir;
    fs::path root = dir.path() / "mirror";
    fs::path home = dir.path() / "home";
    SessionBus bus;
    Mirror mirror{root};
};

}  // namespace brevina::e2e
