/*
 * Makes uniquely named temporary directories and deletes them with their content on destruction;
 * XDG_DATA_HOME is put back before the directory it named goes.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace brevina::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brevina-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    // A destructor must not throw, so a failed removal is ignored.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

ScopedDataHome::ScopedDataHome() {
    if (const char* old = std::getenv("XDG_DATA_HOME")) m_previous = old;
    setenv("XDG_DATA_HOME", m_dir.path().c_str(), 1);
}

ScopedDataHome::~ScopedDataHome() {
    if (m_previous)
        setenv("XDG_DATA_HOME", m_previous->c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

}  // namespace brevina::test
