#include "app/server/file_responder.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "app/server/chunk_buffers.h"
#include "app/server/file_lookup.h"
#include "app/server/mime_types.h"
#include "app/server/opened_file.h"
#include "app/server/page_origin_guard.h"
#include "app/server/range_header.h"

namespace brevina {

namespace {

std::size_t nextChunkLength(std::uint64_t left) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(left, fileChunkSize));
}

// What a GET or HEAD gets from a file of `size` bytes, given its range answer.
struct BodyPlan {
    int status;
    std::uint64_t first;
    std::uint64_t length;
};

BodyPlan planBody(const RangeAnswer& range, std::uint64_t size) {
    switch (range.kind) {
    case RangeAnswerKind::partial:
        return {SOUP_STATUS_PARTIAL_CONTENT, range.first, range.length()};
    case RangeAnswerKind::unsatisfiable:
        return {SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE, 0, 0};
    case RangeAnswerKind::wholeFile:
        break;
    }
    return {SOUP_STATUS_OK, 0, size};
}

// Puts the headers of a file answer on `headers` (type, caching, ranges) and
// says what to send of a file of `size` bytes.
BodyPlan describeAnswer(ServerExchange& exchange, const std::filesystem::path& path, Caching caching,
                        const RangeAnswer& range, std::uint64_t size) {
    exchange.setHeader("content-type", std::string(mimeTypeFor(path.native())));
    if (caching == Caching::oneDay) exchange.setHeader("cache-control", "public, max-age=86400");
    if (caching == Caching::noStore) exchange.setHeader("cache-control", "no-store");
    exchange.setHeader("accept-ranges", "bytes");
    if (range.kind != RangeAnswerKind::wholeFile) {
        exchange.setHeader("content-range", range.kind == RangeAnswerKind::partial
                                                ? "bytes " + std::to_string(range.first) + "-" +
                                                      std::to_string(range.last) + "/" + std::to_string(size)
                                                : "bytes */" + std::to_string(size));
    }
    return planBody(range, size);
}

// Streams the body after its first chunk; each later chunk is read while the
// one before is being written.
Task<void> sendRest(ServerExchange& exchange, std::shared_ptr<OpenedFile> file, BytesPtr chunk, std::uint64_t offset,
                    std::uint64_t length, const ChunkTransform& transform) {
    transformChunk(transform, chunk.get(), offset);  // the first chunk, read before the answer started
    for (;;) {
        const std::size_t sent = g_bytes_get_size(chunk.get());
        if (!co_await exchange.appendChunk(std::move(chunk))) co_return;  // the client has gone
        offset += sent;
        length -= sent;
        if (length == 0) co_return;
        chunk = co_await readFileChunk(file, offset, nextChunkLength(length), transform);
    }
}

}  // namespace

// Opening, describing and reading the first chunk happen before the status
// goes out, so a file that cannot be opened or read still gets a clean 500.
Task<void> serveFile(ServerExchange& exchange, std::optional<std::filesystem::path> path, std::string notFoundText,
                     Caching caching, SmallFileCache* cache, ChunkTransform transform) {
    if (!path) {
        exchange.sendSimple(SOUP_STATUS_NOT_FOUND, notFoundText);
        co_return;
    }
    const std::optional<std::string> rangeHeader = exchange.requestHeader("range");
    const bool withBody = !exchange.isHead();
    auto firstRead = [rangeHeader, withBody](std::uint64_t size) -> std::optional<ByteSpan> {
        const BodyPlan plan = planBody(answerRange(rangeHeader, size), size);
        if (!withBody || plan.length == 0) return std::nullopt;
        return ByteSpan{plan.first, nextChunkLength(plan.length)};
    };
    const std::uint64_t cacheTicket = cache ? cache->ticket() : 0;
    OpenedStart start = co_await openAndRead(*path, std::move(firstRead));
    if (!start.file) {
        exchange.sendSimple(SOUP_STATUS_NOT_FOUND, notFoundText);
        co_return;
    }
    const std::uint64_t size = start.file->size();
    const RangeAnswer range = answerRange(rangeHeader, size);
    const BodyPlan plan = describeAnswer(exchange, *path, caching, range, size);
    // A small file read whole goes into the cache for the requests after this one.
    if (cache && !transform && range.kind == RangeAnswerKind::wholeFile && start.firstChunk &&
        g_bytes_get_size(start.firstChunk.get()) == size)
        cache->keep(path->native(), start.firstChunk.get(), cacheTicket);
    exchange.startBody(plan.status, plan.length);
    if (start.firstChunk)
        co_await sendRest(exchange, std::move(start.file), std::move(start.firstChunk), plan.first, plan.length,
                          transform);
}

Task<void> serveRouteFile(std::shared_ptr<const StorageLayout> layout, ServerExchange& exchange, RouteKind kind,
                          std::optional<StorageNamespace> ns, std::string encodedRest, SmallFileCache& sdkAssetCache) {
    std::optional<std::filesystem::path> path = co_await lookUpRouteFile(*layout, kind, ns, std::move(encodedRest));
    const bool sdkAsset = kind == RouteKind::sdkAsset;
    // Only the SDK's own pages become documents of the local origin: any other
    // page a file route hands out (a download, a file on disk) runs sandboxed.
    if (!sdkAsset && path && rendersAsScriptableDocument(mimeTypeFor(path->native())))
        exchange.setHeader("content-security-policy", std::string(fileDocumentPolicy));
    co_await serveFile(exchange, std::move(path), sdkAsset ? "SDK Asset Not Found" : "File Not Found",
                       sdkAsset ? Caching::oneDay : Caching::none, sdkAsset ? &sdkAssetCache : nullptr);
}

bool answerSdkAssetFromCache(const StorageLayout& layout, SmallFileCache& cache, ServerExchange& exchange,
                             std::string_view encodedRest) {
    std::optional<std::filesystem::path> path;
    RangeAnswer range{RangeAnswerKind::wholeFile};
    BytesPtr content;
    try {
        path = sdkAssetPath(layout, encodedRest);
        if (!path) return false;
        content = cache.find(path->native());
        if (!content) return false;
        range = answerRange(exchange.request().header("range"), g_bytes_get_size(content.get()));
    } catch (const std::exception&) {
        return false;  // the full path meets the same error, logs it and answers 500
    }
    const std::uint64_t size = g_bytes_get_size(content.get());
    const BodyPlan plan = describeAnswer(exchange, *path, Caching::oneDay, range, size);
    const bool withBody = !exchange.isHead() && plan.length > 0;
    BytesPtr body(withBody ? g_bytes_new_from_bytes(content.get(), plan.first, plan.length) : nullptr);
    exchange.sendBytes(plan.status, plan.length, std::move(body));
    return true;
}

}  // namespace brevina
