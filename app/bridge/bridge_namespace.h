// BridgeNamespace: the storage namespaces that storage messages name. Each
// wire string equals the directory name of the storage namespace of the same
// name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/bridge/wire_enum.h"
#include "app/storage/storage_namespace.h"

namespace brevina {

enum class BridgeNamespace { global, projects, staticSdkAssets, downloadedFiles };

// "__global", "projects", "static-sdk-assets", "downloaded-files".
std::string_view wireString(BridgeNamespace ns);
// "BridgeNamespace.global", ...
std::string toString(BridgeNamespace ns);
StorageNamespace toStorageNamespace(BridgeNamespace ns);

template <>
std::optional<BridgeNamespace> fromWire<BridgeNamespace>(std::string_view text);
// Absent text gives absent.
std::optional<BridgeNamespace> bridgeNamespaceFromWire(const std::optional<std::string>& text);

}  // namespace brevina
