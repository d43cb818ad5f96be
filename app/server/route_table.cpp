#include "app/server/route_table.h"

namespace brevina {

namespace {

struct FileRouteRow {
    std::string_view prefix;
    RouteKind kind;
    std::optional<StorageNamespace> storageNamespace;
};

// In table order: the first prefix that matches decides. The namespace
// prefixes are the namespaces' directory names between slashes.
constexpr FileRouteRow fileRoutes[] = {
    {"/sdk/", RouteKind::sdkAsset, std::nullopt},
    {"/__custom/", RouteKind::customFile, std::nullopt},
    {"/downloaded-files/", RouteKind::namespaceFile, StorageNamespace::downloadedFiles},
    {"/static-sdk-assets/", RouteKind::namespaceFile, StorageNamespace::staticSdkAssets},
    {"/projects/", RouteKind::namespaceFile, StorageNamespace::projects},
    {"/__global/", RouteKind::namespaceFile, StorageNamespace::global},
    {"/stream/", RouteKind::stream, std::nullopt},
};

}  // namespace

Route matchRoute(std::string_view path) {
    for (const FileRouteRow& row : fileRoutes)
        if (path.starts_with(row.prefix)) return {row.kind, path.substr(row.prefix.size()), row.storageNamespace};
    if (path == "/health") return {RouteKind::health, {}, std::nullopt};
    return {RouteKind::notFound, {}, std::nullopt};
}

}  // namespace brevina
