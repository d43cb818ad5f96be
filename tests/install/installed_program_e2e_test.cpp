// The program as the package installs it: unpacked into a scratch root, started
// through its desktop entry's Exec line under Xvfb against the mirror tool, with
// its library and asset taken from the scratch root and not from the build.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "tests/e2e/e2e_harness.h"
#include "tests/install/package_under_test.h"
#include "tests/support/test_files.h"

using namespace brevina;
using namespace brevina::e2e;
using test::runProgram;

namespace {

class InstalledProgram : public ::testing::Test {
protected:
    // The program that the launcher starts: the Exec line's command, looked up
    // in the package's bin directory as the desktop's PATH lookup would.
    fs::path launcherProgram() const {
        std::ifstream desktop(package.usr() / "share/applications/com.brevina.LmsApp.desktop");
        for (std::string line; std::getline(desktop, line);)
            if (line.starts_with("Exec=")) return package.usr() / "bin" / line.substr(5, line.find(' ') - 5);
        return {};
    }

    test::UnpackedPackage package;
};

TEST_F(InstalledProgram, StartsFromTheLauncherAndShowsTheCourse) {
    const fs::path program = launcherProgram();
    ASSERT_TRUE(fs::is_regular_file(program)) << "Exec names " << program;

    // Its library comes from the scratch root, not from the build tree.
    const auto loaded = runProgram({program.string()}, {{"LD_TRACE_LOADED_OBJECTS", "1"}});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    std::smatch library;
    ASSERT_TRUE(std::regex_search(loaded.out, library, std::regex(R"(libApp\.so => (\S+))"))) << loaded.out;
    EXPECT_TRUE(fs::canonical(std::string(library[1])).string().starts_with(package.root().string() + "/usr/lib/"))
        << library[1];

    const auto version = runProgram({program.string(), "--version"});
    EXPECT_EQ(version.out, std::string("Brevina_LMS_App ") + BREVINA_APP_VERSION + " (build " BREVINA_BUILD_NUMBER ")\n");

    test::TempDir dir;
    const auto root = dir.path() / "mirror";
    SessionBus bus;
    Mirror mirror(root);
    writeMirrorContent(root, mirror.url(), "e2e-course", "index.html", mirror.url());
    Process app({program.string()}, App::environment(bus, dir.path() / "home", mirror.url(), {}));
    auto states = watchShellState(bus, [](const std::string& s) { return s == "running+ready"; }, 90s);
    ASSERT_FALSE(states.empty()) << app.transcript();
    EXPECT_EQ(states.back(), "running+ready") << app.transcript();
    screenshot("installed-program");

    // The support tool installed beside it reads the log files that it writes.
    ASSERT_TRUE(app.waitForLine("_boot()", 5s));
    const fs::path logs = package.usr() / "bin/brevina-logs";
    std::string printed;
    auto lastRun = std::chrono::steady_clock::now() - 1s;
    test::runLoopUntil(
        [&] {
            // The program writes its lines 5 s after a burst: ask twice a second.
            if (std::chrono::steady_clock::now() - lastRun < 500ms) return false;
            lastRun = std::chrono::steady_clock::now();
            printed = runProgram({logs.string(), "--dir", (dir.path() / "home/com.brevina.LmsApp").string()}).out;
            return printed.find("--- AppShell: _boot() ---") != std::string::npos;
        },
        30s);
    EXPECT_NE(printed.find("--- AppShell: _boot() ---"), std::string::npos) << printed;
}

// The asset is read from the installed share directory: a development server
// listed there shows in the program's first log lines.
TEST_F(InstalledProgram, ReadsItsAssetFromTheInstalledShareDirectory) {
    const fs::path asset = package.usr() / "share/brevina/assets/app_variant.json";
    ASSERT_TRUE(fs::is_regular_file(asset)) << "the package does not install the asset";
    test::writeFile(asset,
                    R"({"fixedProjectId": null, "devServers": {"elsewhere": "http://127.0.0.1:9/"}})");
    test::TempDir dir;
    SessionBus bus;
    Process app({launcherProgram().string()},
                App::environment(bus, dir.path() / "home", "http://127.0.0.1:9/", {}));
    EXPECT_TRUE(app.waitForLine("AppVariant [INF] DEV MODE", 60s)) << app.transcript();
}

}  // namespace
