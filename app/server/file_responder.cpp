#include "app/server/file_responder.h"

#include <algorithm>
#include <utility>

#include "app/server/file_lookup.h"
#include "app/server/mime_types.h"
#include "app/server/opened_file.h"
#include "app/server/range_header.h"

namespace brevina {

namespace {

// Large enough that per-chunk overhead is small next to the TLS work, small
// enough that the two or three chunks in flight per request stay cheap.
constexpr std::size_t chunkSize = 256 * 1024;

std::size_t nextChunkLength(std::uint64_t left) { return static_cast<std::size_t>(std::min<std::uint64_t>(left, chunkSize)); }

void describeFile(ServerExchange& exchange, const std::filesystem::path& path, Caching caching) {
    SoupMessageHeaders* headers = exchange.responseHeaders();
    const std::string contentType(mimeTypeFor(path.native()));
    soup_message_headers_replace(headers, "content-type", contentType.c_str());
    if (caching == Caching::oneDay) soup_message_headers_replace(headers, "cache-control", "public, max-age=86400");
    soup_message_headers_replace(headers, "accept-ranges", "bytes");
}

// Streams `length` bytes from `offset`. The first chunk is read before the
// status goes out, so a file that cannot be read still gets a clean 500; later
// chunks are read while the one before is being written.
Task<void> sendBytes(ServerExchange& exchange, std::shared_ptr<OpenedFile> file, int status, std::uint64_t offset,
                     std::uint64_t length) {
    if (exchange.isHead() || length == 0) {
        exchange.startBody(status, length);
        co_return;
    }
    BytesPtr chunk = co_await readFileChunk(file, offset, nextChunkLength(length));
    exchange.startBody(status, length);
    for (;;) {
        const std::size_t sent = g_bytes_get_size(chunk.get());
        if (!co_await exchange.appendChunk(std::move(chunk))) co_return;  // the client has gone
        offset += sent;
        length -= sent;
        if (length == 0) co_return;
        chunk = co_await readFileChunk(file, offset, nextChunkLength(length));
    }
}

}  // namespace

Task<void> serveFile(ServerExchange& exchange, std::optional<std::filesystem::path> path, std::string notFoundText,
                     Caching caching) {
    std::shared_ptr<OpenedFile> file;
    if (path) file = co_await openRegularFile(*path);
    if (!file) {
        exchange.sendSimple(SOUP_STATUS_NOT_FOUND, notFoundText);
        co_return;
    }
    describeFile(exchange, *path, caching);

    const std::uint64_t size = file->size();
    const std::optional<std::string> rangeHeader = exchange.requestHeader("range");
    const RangeAnswer range = answerRange(rangeHeader, size);
    switch (range.kind) {
    case RangeAnswerKind::wholeFile:
        co_await sendBytes(exchange, std::move(file), SOUP_STATUS_OK, 0, size);
        break;
    case RangeAnswerKind::partial: {
        const std::string contentRange = "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                         "/" + std::to_string(size);
        soup_message_headers_replace(exchange.responseHeaders(), "content-range", contentRange.c_str());
        co_await sendBytes(exchange, std::move(file), SOUP_STATUS_PARTIAL_CONTENT, range.first, range.length());
        break;
    }
    case RangeAnswerKind::unsatisfiable: {
        const std::string contentRange = "bytes */" + std::to_string(size);
        soup_message_headers_replace(exchange.responseHeaders(), "content-range", contentRange.c_str());
        exchange.startBody(SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE, 0);
        break;
    }
    }
}

Task<void> serveRouteFile(LocalStorageService& storage, ServerExchange& exchange, RouteKind kind,
                          std::optional<StorageNamespace> ns, std::string encodedRest) {
    std::optional<std::filesystem::path> path = co_await lookUpRouteFile(storage, kind, ns, std::move(encodedRest));
    const bool sdkAsset = kind == RouteKind::sdkAsset;
    co_await serveFile(exchange, std::move(path), sdkAsset ? "SDK Asset Not Found" : "File Not Found",
                       sdkAsset ? Caching::oneDay : Caching::none);
}

}  // namespace brevina
