// The four storage namespaces and their directory names below the support directory.
#pragma once

#include <optional>
#include <string_view>

namespace brevina {

enum class StorageNamespace { global, projects, staticSdkAssets, downloadedFiles };

// "__global", "projects", "static-sdk-assets", "downloaded-files".
std::string_view directoryName(StorageNamespace ns);
std::optional<StorageNamespace> namespaceFromDirectoryName(std::string_view name);

}  // namespace brevina
