// The route table of the file server: which responder answers a request path.
#pragma once

#include <optional>
#include <string_view>

#include "app/storage/storage_namespace.h"

namespace brevina {

enum class RouteKind {
    sdkAsset,       // "/sdk/": files below "static-sdk-assets", cached by the web view
    customFile,     // "/__custom/": any local file, named by its absolute path
    namespaceFile,  // "/downloaded-files/", "/static-sdk-assets/", "/projects/", "/__global/"
    stream,         // "/stream/": decrypted media, answered by the stream route hook
    health,         // exactly "/health"
    notFound,       // anything else
};

struct Route {
    RouteKind kind;
    // The text after the route's prefix, still percent-encoded (file routes only).
    std::string_view rest;
    // The namespace of a namespace route.
    std::optional<StorageNamespace> storageNamespace;
};

// Matches the path of a request URI (percent-encoded, without query) against
// the table; prefixes are case-sensitive and the first match wins.
Route matchRoute(std::string_view path);

}  // namespace brevina
