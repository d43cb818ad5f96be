// The shell's error view as a screen reader meets it: the real program under
// Xvfb, its accessible tree read over the AT-SPI bus by a separate client
// (pyatspi), and "Try Again" activated through AT-SPI.
#include <algorithm>

#include "tests/e2e/e2e_harness.h"

using namespace brevina;
using namespace brevina::e2e;

namespace {

// One node of the tree as the AT-SPI client printed it.
struct AccessibleNode {
    std::string role;
    std::string name;
    std::vector<std::string> states;
    bool has(const std::string& state) const { return std::ranges::find(states, state) != states.end(); }
};

// Runs the AT-SPI client against the program on `bus` until a showing node
// named `until` appears; activates the button named `activate` when given.
std::vector<AccessibleNode> readAccessibleTree(const SessionBus& bus, const std::string& until,
                                               const std::string& activate = {}) {
    std::vector<std::string> argv = {"/usr/bin/python3", (sourceDir / "tests/e2e/atspi/accessible_tree.py").string(),
                                     "--until", until, "--wait", "60"};
    if (!activate.empty()) argv.insert(argv.end(), {"--activate", activate});
    Process client(argv, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    EXPECT_TRUE(client.waitForExit(90s)) << client.transcript();
    EXPECT_EQ(client.exitStatus(), 0) << client.transcript();
    std::vector<AccessibleNode> tree;
    for (const auto& line : client.lines()) {
        const Json node = Json::parse(line, nullptr, false);
        if (!node.is_object() || !node.contains("role")) continue;
        tree.push_back({node["role"], node["name"], node["states"].get<std::vector<std::string>>()});
    }
    return tree;
}

const AccessibleNode* find(const std::vector<AccessibleNode>& tree, const std::string& role, const std::string& name) {
    auto at = std::ranges::find_if(tree, [&](const auto& n) { return n.role == role && n.name == name; });
    return at == tree.end() ? nullptr : &*at;
}

}  // namespace

TEST(AppAssistiveTreeE2E, TheErrorViewReadsAsAnAlertWithAFocusedTryAgainThatRetries) {
    test::TempDir dir;
    SessionBus bus;
    CourseWithSdkMirrorDown course(dir.path());
    App app(bus, dir.path() / "home", course.configMirror.url());
    ASSERT_TRUE(app.process().waitForLine("Failed to download SDK: e2e-course", 90s)) << app.process().transcript();

    const std::vector<AccessibleNode> tree = readAccessibleTree(bus, "Try Again");
    ASSERT_FALSE(tree.empty());
    const auto alert = std::ranges::find_if(tree, [](const auto& n) { return n.role == "alert"; });
    ASSERT_NE(alert, tree.end()) << "the error is announced as an alert";
    EXPECT_EQ(alert->name, "Something went wrong");
    EXPECT_NE(find(tree, "heading", "Something went wrong"), nullptr);
    EXPECT_TRUE(std::ranges::any_of(tree, [](const auto& n) {
        return n.role == "label" && n.name.find("e2e-course") != std::string::npos;
    })) << "the message names the SDK";
    const AccessibleNode* button = find(tree, "push button", "Try Again");
    ASSERT_NE(button, nullptr) << "the button is named by its action, not its widget type";
    EXPECT_TRUE(button->has("focused")) << "the button takes focus when the view appears";
    for (const auto& node : tree) EXPECT_NE(node.role, "drawing area") << "decoration stays out of the tree";

    // Activated over AT-SPI, "Try Again" retries, and the course loads now that its mirror is back.
    course.sdkMirror.setMode("normal");
    const auto waiting = watchShellState(bus, [](const std::string&) { return false; }, 2s);
    ASSERT_FALSE(waiting.empty());
    EXPECT_EQ(waiting.back(), "error") << "nothing retries before the button is activated";
    readAccessibleTree(bus, "Try Again", "Try Again");
    const auto states = watchShellState(bus, [](const std::string& s) { return s == "running+ready"; }, 90s);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), "running+ready") << app.process().transcript();
}
