#include "app/storage/storage_layout.h"

#include "app/storage/storage_paths.h"

namespace brevina {

namespace fs = std::filesystem;

fs::path StorageLayout::namespaceDir(StorageNamespace ns) const { return m_root / directoryName(ns); }

std::optional<fs::path> StorageLayout::filePath(StorageNamespace ns, std::string_view relPath) const {
    // SDK bundles keep the names their archives gave them; the other
    // namespaces store directories under sanitised names.
    if (ns == StorageNamespace::staticSdkAssets)
        return plainFilePathBelow(namespaceDir(ns), relPath, SegmentRule::keepAll);
    const fs::path base = ns == StorageNamespace::downloadedFiles ? downloadsDir() : namespaceDir(ns);
    return plainFilePathBelow(base, relPath, SegmentRule::sanitizeAllButLast);
}

fs::path StorageLayout::downloadsDir() const {
    return m_downloadRoot ? *m_downloadRoot : namespaceDir(StorageNamespace::downloadedFiles);
}

}  // namespace brevina
