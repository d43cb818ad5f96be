/*
 * Maps BridgeNamespace to its storage counterpart, its wire string and its printed name, and
 * parses wire strings back. Both wire directions rest on toStorageNamespace, so a changed
 * directory name changes what is sent and what is accepted together.
 */
#include "app/bridge/bridge_namespace.h"

namespace brevina {

namespace {

// fromWire searches this list, so an enumerator left out of it would still have a wire string but
// would never be recognised when read.
constexpr BridgeNamespace allNamespaces[] = {BridgeNamespace::global, BridgeNamespace::projects,
                                             BridgeNamespace::staticSdkAssets, BridgeNamespace::downloadedFiles};

}  // namespace

StorageNamespace toStorageNamespace(BridgeNamespace ns) {
    switch (ns) {
        case BridgeNamespace::global: return StorageNamespace::global;
        case BridgeNamespace::projects: return StorageNamespace::projects;
        case BridgeNamespace::staticSdkAssets: return StorageNamespace::staticSdkAssets;
        case BridgeNamespace::downloadedFiles: return StorageNamespace::downloadedFiles;
    }
    // Reached only by a value outside the enumerators, for instance one made by a cast.
    return StorageNamespace::global;
}

// The wire strings are the storage directory names, by design: one table of names.
std::string_view wireString(BridgeNamespace ns) { return directoryName(toStorageNamespace(ns)); }

std::string toString(BridgeNamespace ns) {
    switch (ns) {
        case BridgeNamespace::global: return "BridgeNamespace.global";
        case BridgeNamespace::projects: return "BridgeNamespace.projects";
        case BridgeNamespace::staticSdkAssets: return "BridgeNamespace.staticSdkAssets";
        case BridgeNamespace::downloadedFiles: return "BridgeNamespace.downloadedFiles";
    }
    return "BridgeNamespace.global";
}

template <>
std::optional<BridgeNamespace> fromWire<BridgeNamespace>(std::string_view text) {
    // The match is exact and case-sensitive: "projects" is found at the second entry, "Projects"
    // gives std::nullopt.
    for (BridgeNamespace ns : allNamespaces)
        if (wireString(ns) == text) return ns;
    return std::nullopt;
}

// Absent and unknown text both give std::nullopt, so a caller that must tell them apart has to
// look at `text` itself.
std::optional<BridgeNamespace> bridgeNamespaceFromWire(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return fromWire<BridgeNamespace>(*text);
}

}  // namespace brevina
