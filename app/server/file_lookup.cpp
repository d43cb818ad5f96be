#include "app/server/file_lookup.h"

#include <system_error>
#include <utility>

#include "app/runtime/worker.h"
#include "app/server/confined_path.h"
#include "app/storage/storage_paths.h"

namespace brevina {

namespace fs = std::filesystem;

namespace {

// The decoded relative path that a route's rest names below its root, or
// absent when it names none (see confined_path.h).
std::optional<std::string> relativePathBelowRoot(std::string_view encodedRest) {
    std::optional<ConfinedPath> path = confinedPath(encodedRest);
    if (!path) return std::nullopt;
    return path->joined();
}

}  // namespace

Task<std::optional<fs::path>> lookUpRouteFile(const StorageLayout& layout, RouteKind kind,
                                              std::optional<StorageNamespace> ns, std::string encodedRest) {
    switch (kind) {
    case RouteKind::sdkAsset:
        co_return sdkAssetPath(layout, encodedRest);
    case RouteKind::customFile:
    {
        const std::optional<std::string> rest = relativePathBelowRoot(encodedRest);
        if (!rest) co_return std::nullopt;
        co_return customFilePath(*rest);
    }
    case RouteKind::namespaceFile: {
        std::optional<std::string> rest = relativePathBelowRoot(encodedRest);
        if (!rest) co_return std::nullopt;
        if (ns == StorageNamespace::downloadedFiles) co_return co_await resolveDownloadedFile(layout, std::move(*rest));
        if (ns) co_return layout.filePath(*ns, *rest);
        break;
    }
    case RouteKind::health:
    case RouteKind::stream:
    case RouteKind::notFound:
        break;
    }
    co_return std::nullopt;
}

std::optional<fs::path> sdkAssetPath(const StorageLayout& layout, std::string_view encodedRest) {
    const std::optional<std::string> rest = relativePathBelowRoot(encodedRest);
    if (!rest) return std::nullopt;
    return layout.filePath(StorageNamespace::staticSdkAssets, *rest);
}

// Downloads are looked up with the storage service's own plain-file rule, the
// one they were written with, so a directory name that the rule sanitised on
// writing ("my docs" -> "my_docs") leads to the same file on reading.
Task<std::optional<fs::path>> resolveDownloadedFile(const StorageLayout& layout, std::string relPath) {
    std::optional<fs::path> candidate = layout.filePath(StorageNamespace::downloadedFiles, relPath);
    if (!candidate || !layout.downloadRoot()) co_return candidate;
    std::optional<fs::path> fallback = plainFilePathBelow(layout.namespaceDir(StorageNamespace::downloadedFiles),
                                                          relPath, SegmentRule::sanitizeAllButLast);
    auto choose = [candidate = std::move(*candidate), fallback = std::move(fallback)] {
        const auto isRegularFile = [](const fs::path& path) {
            std::error_code ignored;
            return fs::is_regular_file(path, ignored);
        };
        if (!isRegularFile(candidate) && fallback && isRegularFile(*fallback))
            return std::optional<fs::path>(*fallback);
        return std::optional<fs::path>(candidate);
    };
    co_return co_await runOnWorker(choose);
}

std::optional<fs::path> customFilePath(std::string_view decodedPath) {
    return plainFilePathBelow("/", decodedPath, SegmentRule::keepAll);
}

}  // namespace brevina
