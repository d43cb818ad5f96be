// StorageLayout: where local storage keeps its namespaces and plain files, as
// an immutable value.
//
// The storage service publishes a new layout whenever its root or its
// download root changes; readers on other threads (the file server) take the
// current one and keep using it for a whole request, so they never see a
// root changing under them.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/storage/storage_namespace.h"

namespace brevina {

class StorageLayout {
public:
    StorageLayout(std::filesystem::path root, std::optional<std::filesystem::path> downloadRoot)
        : m_root(std::move(root)), m_downloadRoot(std::move(downloadRoot)) {}

    const std::filesystem::path& rootPath() const { return m_root; }
    std::filesystem::path namespaceDir(StorageNamespace ns) const;
    // Absent when relPath has a ".." segment: such a path names no file.
    std::optional<std::filesystem::path> filePath(StorageNamespace ns, std::string_view relPath) const;
    // The active download root: the chosen one, else the downloads namespace.
    std::filesystem::path downloadsDir() const;
    const std::optional<std::filesystem::path>& downloadRoot() const { return m_downloadRoot; }

private:
    std::filesystem::path m_root;
    std::optional<std::filesystem::path> m_downloadRoot;
};

}  // namespace brevina
