// StorageLocation: where a storage message points, and resolveLocation, the
// one rule that derives it from a message.
#pragma once

#include <optional>
#include <string>

#include "app/bridge/bridge_message.h"
#include "app/storage/storage_namespace.h"

namespace brevina {

struct StorageLocation {
    StorageNamespace ns;
    std::string key;  // may hold "/" separators
    bool operator==(const StorageLocation&) const = default;
};

// From "path" ("projects/p1/settings") when it is present and not empty;
// otherwise from "namespace" and "key", with "projectId" + "/" prefixed to the
// key in the projects namespace. Absent when the message names no location.
std::optional<StorageLocation> resolveLocation(const BridgeMessage& message);

}  // namespace brevina
