// The program's command line, run for real: the options that print and exit
// need no display, and a start without a display says so in one line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

using namespace brevina;
using test::linesOf;
using test::runProgram;

namespace {

// BREVINA_BINARY_DIR has to expand to a string literal for this to compile; the result is the
// first element of each argument list below.
const std::string program = std::string(BREVINA_BINARY_DIR) + "/Brevina_LMS_App";

// None of these may need a display: each runs with DISPLAY and WAYLAND_DISPLAY unset.
const test::EnvironmentChanges noDisplay = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};

TEST(CommandLine, VersionPrintsVersionAndBuildNumber) {
    const auto result = runProgram({program, "--version"}, noDisplay);
    EXPECT_EQ(result.status, 0);
    // The text around the build number is joined by literal concatenation, so BREVINA_BUILD_NUMBER
    // must be a string literal too. The comparison is exact, down to the single newline at the
    // end.
    EXPECT_EQ(result.out, std::string("Brevina_LMS_App ") + BREVINA_APP_VERSION + " (build " BREVINA_BUILD_NUMBER ")\n");
    EXPECT_EQ(result.err, "");
}

TEST(CommandLine, SupportDirFollowsTheEnvironment) {
    test::TempDir dir;
    struct Case {
        test::EnvironmentChanges environment;
        int status;
        std::string out;
    };
    // The rows go down the fallback order: an absolute XDG_DATA_HOME is used as it is, without one
    // HOME plus .local/share is used, and a relative XDG_DATA_HOME with no HOME leaves nothing to
    // build a path from, so the status is 1 and standard output stays empty.
    const Case cases[] = {
        {{{"XDG_DATA_HOME", dir.path().string()}}, 0, dir.path().string() + "/com.brevina.LmsApp\n"},
        {{{"XDG_DATA_HOME", std::nullopt}, {"HOME", dir.path().string()}}, 0,
         dir.path().string() + "/.local/share/com.brevina.LmsApp\n"},
        {{{"XDG_DATA_HOME", "relative"}, {"HOME", std::nullopt}}, 1, ""},
    };
    for (const Case& c : cases) {
        // A copy, because noDisplay is shared by the tests; the row's own variables are appended
        // to it.
        auto environment = noDisplay;
        environment.insert(environment.end(), c.environment.begin(), c.environment.end());
        const auto result = runProgram({program, "--support-dir"}, environment);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.out, c.out);
        // Success must leave standard error empty, while a failure explains itself in exactly one
        // line.
        EXPECT_EQ(linesOf(result.err).size(), c.status == 0 ? 0u : 1u) << result.err;
    }
    // Printing the directory does not create it.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "com.brevina.LmsApp"));
}

TEST(CommandLine, ClearWebDataRemovesOnlyTheWebViewsData) {
    test::TempDir dir;
    const auto support = dir.path() / "com.brevina.LmsApp";
    std::filesystem::create_directories(support / "web-data/data/storage");
    // The sibling directory is the control: its record has to survive when web-data, nested
    // folders included, is removed.
    std::filesystem::create_directories(support / "projects");
    { std::ofstream(support / "web-data/cookies.sqlite") << "cookies"; }
    { std::ofstream(support / "projects/p.enc") << "record"; }
    auto environment = noDisplay;
    environment.push_back({"XDG_DATA_HOME", dir.path().string()});
    const auto result = runProgram({program, "--clear-web-data"}, environment);
    EXPECT_EQ(result.status, 0) << result.err;
    // The message names the removed directory by its full path, so it also proves that the run
    // used the temporary XDG_DATA_HOME and not the user's own data.
    EXPECT_EQ(result.out, "Removed " + (support / "web-data").string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(support / "web-data"));
    EXPECT_TRUE(std::filesystem::exists(support / "projects/p.enc"));
}

TEST(CommandLine, HelpListsTheOptionsTheShortcutsAndTheEnvironment) {
    // In English whatever the language of the machine that runs the tests.
    auto english = noDisplay;
    // LANGUAGE can outrank the locale when a translation is chosen, so it is unset here and LC_ALL
    // alone decides.
    english.push_back({"LANGUAGE", std::nullopt});
    english.push_back({"LC_ALL", "C.UTF-8"});
    const auto result = runProgram({program, "--help"}, english);
    EXPECT_EQ(result.status, 0) << result.err;
    for (const char* text :
         {"--version", "--support-dir", "--clear-web-data", "BREVINA_CONFIG_MIRRORS", "XDG_DATA_HOME", "brevina-logs", "Alt+Left", "Try Again"})
        EXPECT_NE(result.out.find(text), std::string::npos) << text;
}

TEST(CommandLine, WithoutADisplayOneLineAndAFailureStatus) {
    test::TempDir dir;
    auto environment = noDisplay;
    environment.push_back({"XDG_DATA_HOME", dir.path().string()});
    // An inherited backend choice could change how GTK looks for a display, and with it the
    // outcome.
    environment.push_back({"GDK_BACKEND", std::nullopt});
    const auto result = runProgram({program}, environment);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    const auto lines = linesOf(result.err);
    // Fatal on purpose: lines[0] is read next and would be out of range if nothing had been
    // printed.
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_NE(lines[0].find("cannot open a display"), std::string::npos) << lines[0];
    // It stopped before start-up: nothing was written for it.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "com.brevina.LmsApp"));
}

TEST(CommandLine, AnUnknownOptionFails) {
    const auto result = runProgram({program, "--no-such-option"}, noDisplay);
    // Any non-zero status will do here, unlike the exact 1 expected without a display; the message
    // must repeat the option that was refused.
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("--no-such-option"), std::string::npos) << result.err;
}

}  // namespace
