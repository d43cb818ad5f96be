// Reading and writing whole files in tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "app/runtime/file_io.h"

namespace brevina::test {

// Writes `bytes` to `path` as they are, making the directories on the way.
inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The whole content of `path`, or "<missing>" when there is no such file.
inline std::string readFile(const std::filesystem::path& path) {
    return readFileIfExistsNow(path).value_or("<missing>");
}

}  // namespace brevina::test
