// What an interrupted download or install leaves beside the SDK directories
// goes at the next start; the SDKs and their kept previous bundles stay.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/sdk/bundle_installer.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

TEST(InterruptedInstallTest, LeftoversGoAndBundlesStay) {
    brevina::test::TempDir assets;
    const std::vector<std::pair<std::string, bool>> entries = {
        {".reader.download-Ab12Cd", true},   // a download file
        {".reader.staging-Ab12Cd/", true},   // an unpack that did not finish
        {".reader.swap-Ab12Cd/", true},      // a swap cut short
        {".reader.old-Ab12Cd/", true},
        {"reader/", false},
        {".reader.previous/", false},
        {".quiz.staging-short/", false},     // not a name the installer makes
        {".notes", false},
    };
    for (const auto& [name, _] : entries) {
        const fs::path path = assets.path() / name;
        if (name.back() == '/') {
            fs::create_directories(path / "inner");
            std::ofstream(path / "inner" / "file.js") << "x";
        } else {
            std::ofstream(path) << "x";
        }
    }

    EXPECT_EQ(brevina::removeInterruptedInstallsNow(assets.path()), 4u);

    for (const auto& [name, removed] : entries) EXPECT_EQ(fs::exists(assets.path() / name), !removed) << name;
}
