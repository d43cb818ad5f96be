// The layout's build order, checked on the source tree: a file under app/<dir>
// or host/ may include headers of its own directory and of the directories
// below it, never of one above it or beside it. Every directory of app/ must
// have its place in the order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

// Each directory with the directories it may include, lowest first:
// logging → runtime → platform → locale → storage → net, archive, http →
// config → sdk, server → media → bridge → webview → shell → host.
std::map<std::string, std::set<std::string>> allowedIncludes() {
    std::map<std::string, std::set<std::string>> allowed;
    std::set<std::string> below;
    const auto level = [&](const std::vector<std::string>& directories) {
        for (const auto& directory : directories) allowed[directory] = below;
        below.insert(directories.begin(), directories.end());
    };
    level({"logging"});
    level({"runtime"});
    level({"platform"});
    // The translations of what the shell shows, and the locale's languages.
    level({"locale"});
    level({"storage"});
    level({"net", "archive", "http"});
    level({"config"});
    // The SDK manager works from the configuration's SDK entries.
    level({"sdk", "server"});
    allowed["sdk"].insert("config");
    // Media serves its decrypted streams through the file server's route hook.
    level({"media"});
    allowed["media"].erase("sdk");
    level({"bridge"});
    level({"webview"});
    level({"shell"});
    level({"host"});
    return allowed;
}

struct Violation {
    std::string file;
    int line;
    std::string included;
};

// The includes of app/ and host/ under `root` that break the order, and
// directories of app/ that have no place in it.
std::vector<Violation> layoutViolations(const fs::path& root, std::vector<std::string>& unplaced) {
    const auto allowed = allowedIncludes();
    const std::regex include(R"re(^\s*#\s*include\s*"app/([a-z_0-9]+)/)re");
    std::vector<Violation> violations;
    const auto scan = [&](const fs::path& directory, const std::string& name) {
        const auto rule = allowed.find(name);
        if (rule == allowed.end()) {
            unplaced.push_back(name);
            return;
        }
        for (const auto& entry : fs::recursive_directory_iterator(directory)) {
            const auto extension = entry.path().extension();
            if (extension != ".h" && extension != ".cpp") continue;
            std::ifstream in(entry.path());
            std::string text;
            int number = 0;
            while (std::getline(in, text)) {
                ++number;
                std::smatch match;
                if (!std::regex_search(text, match, include)) continue;
                const std::string target = match[1];
                if (target != name && !rule->second.count(target))
                    violations.push_back({fs::relative(entry.path(), root).string(), number, target});
            }
        }
    };
    for (const auto& entry : fs::directory_iterator(root / "app"))
        if (entry.is_directory()) scan(entry.path(), entry.path().filename().string());
    if (fs::exists(root / "host")) scan(root / "host", "host");
    return violations;
}

std::string describe(const std::vector<Violation>& violations) {
    std::string text;
    for (const auto& v : violations) text += v.file + ":" + std::to_string(v.line) + " includes app/" + v.included + "\n";
    return text;
}

TEST(IncludeOrderTest, TheSourceTreeKeepsTheBuildOrder) {
    std::vector<std::string> unplaced;
    const auto violations = layoutViolations(BREVINA_SOURCE_DIR, unplaced);
    EXPECT_TRUE(violations.empty()) << describe(violations);
    EXPECT_EQ(unplaced, std::vector<std::string>{}) << "every directory of app/ needs a place in the order";
}

TEST(IncludeOrderTest, UpwardSidewaysAndUnplacedIncludesAreFound) {
    brevina::test::TempDir root;
    const fs::path dir = root.path();
    struct Case {
        const char* file;
        const char* text;
        bool violates;
    };
    const std::vector<Case> cases{
        {"app/runtime/task.h", "#include \"app/logging/logger.h\"\n", false},
        {"app/runtime/clock.h", "#include \"app/runtime/task.h\"\n", false},
        {"app/storage/store.cpp", "  #  include \"app/bridge/bridge_message.h\"\n", true},
        {"app/server/server.cpp", "#include \"app/media/aes_ctr.h\"\n", true},
        {"app/sdk/manager.cpp", "#include \"app/config/global_config.h\"\n", false},
        {"app/config/document.cpp", "#include \"app/sdk/sdk_manager.h\"\n", true},
        {"host/main.cpp", "#include \"app/shell/entry.h\"\n", false},
    };
    for (const auto& c : cases) brevina::test::writeFile(dir / c.file, c.text);
    brevina::test::writeFile(dir / "app/gadgets/gadget.h", "");

    std::vector<std::string> unplaced;
    const auto violations = layoutViolations(dir, unplaced);
    std::set<std::string> found;
    for (const auto& v : violations) found.insert(v.file);
    for (const auto& c : cases) EXPECT_EQ(found.count(c.file), c.violates ? 1u : 0u) << c.file;
    EXPECT_EQ(unplaced, std::vector<std::string>{"gadgets"});
}

}  // namespace
