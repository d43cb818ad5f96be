// The Debian package that the install_package fixture made for this test run,
// and a scratch root with it unpacked (dpkg -x), as it would be installed.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace brevina::test {

inline std::filesystem::path packageUnderTest() {
    const std::filesystem::path directory = std::filesystem::path(BREVINA_BINARY_DIR) / "tests/install/package";
    std::vector<std::filesystem::path> packages;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error))
        if (entry.path().extension() == ".deb") packages.push_back(entry.path());
    if (packages.size() != 1)
        throw std::runtime_error("expected one .deb in " + directory.string() + " (made by the install_package test)");
    return packages.front();
}

class UnpackedPackage {
public:
    UnpackedPackage() {
        const ProgramResult result = runProgram({"dpkg-deb", "-x", packageUnderTest().string(), root().string()});
        if (result.status != 0) throw std::runtime_error("dpkg-deb -x failed: " + result.err);
    }
    std::filesystem::path root() const { return m_dir.path() / "root"; }
    std::filesystem::path usr() const { return root() / "usr"; }

private:
    TempDir m_dir;
};

}  // namespace brevina::test
