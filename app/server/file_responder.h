// The file responders behind the file routes: each maps the rest of a request
// path to one file and answers with its content type, size and bytes, whole
// or as a single byte range.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime/task.h"
#include "app/server/route_table.h"
#include "app/http/server_exchange.h"
#include "app/server/small_file_cache.h"
#include "app/storage/storage_layout.h"

namespace brevina {

// Answers a request of a file route ("/sdk/", "/__custom/" or a namespace
// route) whose rest of path, still percent-encoded, is `encodedRest`:
// 404 with the route's not-found text when no regular file is there, else
// 200, 206 or 416 with the file's bytes streamed in chunks. Errors before the
// answer has started (a malformed escape, storage not initialised, a file that
// cannot be opened or read) reach the caller, which answers 500.
// A small SDK asset read whole is kept in `sdkAssetCache`.
[[nodiscard]] Task<void> serveRouteFile(std::shared_ptr<const StorageLayout> layout, ServerExchange& exchange,
                                        RouteKind kind,
                                        std::optional<StorageNamespace> ns, std::string encodedRest,
                                        SmallFileCache& sdkAssetCache);

// Answers a request of the "/sdk/" route at once, without waiting on the disk,
// when `cache` holds its file: the same status, headers and bytes that
// serveRouteFile would send. False when the file is not cached or the path is
// malformed; serveRouteFile then answers.
bool answerSdkAssetFromCache(const StorageLayout& layout, SmallFileCache& cache, ServerExchange& exchange,
                             std::string_view encodedRest);

// Answers with the file at `path` (absent: missing) as described above.
// `notFoundText` is the body of the 404; `caching` may add a day of caching
// in the browser, or forbid storing the answer anywhere (noStore); a small
// file read whole is kept in `cache` when one is given. `transform`, when
// given, rewrites each chunk in place before it is sent (used to decrypt as
// the bytes go out); the chunks after the first are rewritten on the worker
// that reads them, beside the server's thread writing the one before.
enum class Caching { none, oneDay, noStore };
[[nodiscard]] Task<void> serveFile(ServerExchange& exchange, std::optional<std::filesystem::path> path,
                                   std::string notFoundText, Caching caching, SmallFileCache* cache = nullptr,
                                   ChunkTransform transform = {});

}  // namespace brevina
