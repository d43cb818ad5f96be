/*
 * Maps each storage namespace to its fixed directory name and back, the reverse lookup comparing
 * against the forward table so that the two cannot disagree.
 */
#include "app/storage/storage_namespace.h"

namespace brevina {

std::string_view directoryName(StorageNamespace ns) {
    switch (ns) {
        case StorageNamespace::global: return "__global";
        case StorageNamespace::projects: return "projects";
        case StorageNamespace::staticSdkAssets: return "static-sdk-assets";
        case StorageNamespace::downloadedFiles: return "downloaded-files";
    }
    return "__global";
}

std::optional<StorageNamespace> namespaceFromDirectoryName(std::string_view name) {
    // A new enumerator must join this list too, or its directory name yields nullopt.
    for (auto ns : {StorageNamespace::global, StorageNamespace::projects, StorageNamespace::staticSdkAssets,
                    StorageNamespace::downloadedFiles})
        if (directoryName(ns) == name) return ns;
    return std::nullopt;
}

}  // namespace brevina
