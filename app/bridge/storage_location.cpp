#include "app/bridge/storage_location.h"

#include "app/bridge/bridge_namespace.h"

namespace brevina {

namespace {

// "ns/key...": the part before the first "/" names the namespace, the rest
// (which may hold further "/") is the key and must not be empty.
std::optional<StorageLocation> locationFromPath(std::string_view path) {
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto ns = fromWire<BridgeNamespace>(path.substr(0, slash));
    const std::string_view key = path.substr(slash + 1);
    if (!ns || key.empty()) return std::nullopt;
    return StorageLocation{toStorageNamespace(*ns), std::string(key)};
}

}  // namespace

std::optional<StorageLocation> resolveLocation(const BridgeMessage& message) {
    // A path decides alone, even when it names nothing.
    if (message.path && !message.path->empty()) return locationFromPath(*message.path);

    const auto ns = bridgeNamespaceFromWire(message.namespace_);
    if (!ns || !message.key) return std::nullopt;
    if (*ns == BridgeNamespace::projects) {
        if (!message.projectId) return std::nullopt;
        return StorageLocation{StorageNamespace::projects, *message.projectId + "/" + *message.key};
    }
    return StorageLocation{toStorageNamespace(*ns), *message.key};
}

}  // namespace brevina
