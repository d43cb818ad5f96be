// A temporary directory removed at the end of the test, and a scoped
// XDG_DATA_HOME that points the support directory into it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brevina::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Sets XDG_DATA_HOME to a fresh temporary directory for its lifetime.
class ScopedDataHome {
public:
    ScopedDataHome();
    ~ScopedDataHome();
    const std::filesystem::path& dataHome() const { return m_dir.path(); }
    std::filesystem::path supportDir() const { return m_dir.path() / "com.brevina.LmsApp"; }

private:
    TempDir m_dir;
    std::optional<std::string> m_previous;
};

}  // namespace brevina::test
