/*
 * Relays an encrypted HTTP source to the player, decrypting each piece in its own buffer.
 * upstreamRangeFor widens the player's range to a block boundary, and serveRemoteSource sends that
 * request, then works out from the answer where the body starts and how many bytes at its front
 * the player did not ask for. Headers go out next, followed by the pieces from readPiece with that
 * surplus cut off. Failures found before startBody become a 502; after it the status is fixed, so
 * a body of the wrong length is aborted instead.
 */
#include "app/media/stream_remote.h"

#include <gio/gio.h>

#include <algorithm>
#include <utility>

#include "app/logging/logger.h"
#include "app/runtime/gio_awaiter.h"
#include "app/server/chunk_buffers.h"
#include "app/server/mime_types.h"

namespace brevina {

namespace {

constexpr std::uint64_t blockSize = 16;

// The next piece of the body as it arrives, in a buffer of its own (so it can
// be decrypted in place); null at the end.
Task<BytesPtr> readPiece(GInputStream* stream) {
    GBytes* bytes = co_await gioAsync(
        [stream](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            g_input_stream_read_bytes_async(stream, fileChunkSize, G_PRIORITY_DEFAULT, c, cb, data);
        },
        [](GObject* source, GAsyncResult* result, GError** error) {
            return g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error);
        });
    if (!bytes) co_return nullptr;
    // GIO reports the end of the stream as a block of zero bytes. It is released here because the
    // caller expects null at the end.
    if (g_bytes_get_size(bytes) == 0) {
        g_bytes_unref(bytes);
        co_return nullptr;
    }
    gsize size = 0;
    // Taken over without a copy: GIO's read hands back a buffer nobody else holds.
    void* data = g_bytes_unref_to_data(bytes, &size);
    co_return BytesPtr(g_bytes_new_take(data, size));
}

// The url without its query and fragment, whose extension gives the content type.
std::string_view pathOf(std::string_view url) {
    // A mark that is not found gives npos, the largest value, so the minimum is the earlier mark
    // present, or the whole url when there is neither.
    return url.substr(0, std::min(url.find('?'), url.find('#')));
}

// Sends a complete answer, so it may be called only before startBody.
void badGateway(ServerExchange& exchange, const std::string& url, const std::string& why) {
    Logger::warn(LogTag::fileServer, "Stream source " + url + " failed: " + why);
    exchange.sendSimple(SOUP_STATUS_BAD_GATEWAY, "Bad Gateway");
}

}  // namespace

UpstreamRange upstreamRangeFor(std::optional<std::string_view> playerRange) {
    if (!playerRange || !playerRange->starts_with("bytes=")) return {};
    const std::string_view bounds = playerRange->substr(6);
    // Where a suffix range starts is not known until the origin answers, so nothing can be aligned
    // or marked for skipping here.
    if (bounds.starts_with('-')) return {std::string(*playerRange), 0};
    const std::size_t dash = bounds.find('-');
    // A second dash or a comma means several ranges or a malformed one; both ask for the whole
    // source.
    if (dash == std::string_view::npos || bounds.find_first_of("-,", dash + 1) != std::string_view::npos) return {};
    const std::optional<std::uint64_t> first = parseDecimal(bounds.substr(0, dash));
    const std::string_view lastText = bounds.substr(dash + 1);
    const std::optional<std::uint64_t> last = lastText.empty() ? std::nullopt : parseDecimal(lastText);
    if (!first || (!lastText.empty() && (!last || *last < *first))) return {};
    // Integer division rounds down to the block: "bytes=100-200" becomes "bytes=96-200" with
    // wantedFirst 100. The end needs no rounding, since counter mode can stop inside a block.
    std::string header = "bytes=" + std::to_string(*first / blockSize * blockSize) + "-";
    if (last) header += std::to_string(*last);
    return {std::move(header), *first};
}

Task<void> serveRemoteSource(HttpClient& client, ServerExchange& exchange, std::string url, ChunkTransform decrypt) {
    const UpstreamRange range = upstreamRangeFor(exchange.requestHeader("range"));
    HttpRequest request;
    request.method = exchange.isHead() ? "HEAD" : "GET";
    request.url = url;
    if (range.header) request.headers.emplace_back("Range", *range.header);
    request.responseType = ResponseType::stream;
    // Every status is accepted so that the check for 400 and above below can log it and answer 502
    // itself.
    request.validateStatus = [](int) { return true; };

    HttpResponse response;
    try {
        response = co_await client.send(std::move(request));
    } catch (const HttpError& error) {
        badGateway(exchange, url, error.message());
        co_return;
    }
    if (response.status >= 400) {
        badGateway(exchange, url, "status " + std::to_string(response.status));
        co_return;
    }

    // Where the body starts in the source, and how much of its front the
    // player did not ask for (the origin's range begins on a block boundary).
    std::uint64_t offset = 0;
    // Both stay 0 when the origin ignores the range and answers 200: the player then gets the
    // whole source, also as a 200.
    std::uint64_t skip = 0;
    int status = SOUP_STATUS_OK;
    const std::optional<ContentRange> answered =
        response.status == SOUP_STATUS_PARTIAL_CONTENT ? parseContentRange(response.header("content-range").value_or(""))
                                                       : std::nullopt;
    if (response.status == SOUP_STATUS_PARTIAL_CONTENT) {
        if (!answered) {
            badGateway(exchange, url, "a partial answer without a valid content-range");
            co_return;
        }
        offset = answered->first;
        // For wantedFirst 100 and an answer of 96-200, skip is 4 and the player is told "bytes
        // 100-200". The minimum keeps skip within the 105 bytes that the answer covers.
        skip = std::min(range.wantedFirst > offset ? range.wantedFirst - offset : 0, answered->last - offset + 1);
        status = SOUP_STATUS_PARTIAL_CONTENT;
        exchange.setHeader("content-range", "bytes " + std::to_string(offset + skip) + "-" +
                                                std::to_string(answered->last) + "/" +
                                                (answered->total ? std::to_string(*answered->total) : "*"));
    }
    exchange.setHeader("content-type", std::string(mimeTypeFor(pathOf(url))));
    exchange.setHeader("accept-ranges", "bytes");
    exchange.setHeader("cache-control", "no-store");
    // Stays absent when the origin gives no length; the count at the end is then not checked. In
    // the example above it is 105 - 4 = 101.
    std::optional<std::uint64_t> length;
    if (response.bodyLength && *response.bodyLength >= 0)
        length = static_cast<std::uint64_t>(*response.bodyLength) - std::min<std::uint64_t>(skip, *response.bodyLength);
    exchange.startBody(status, length);
    if (exchange.isHead()) co_return;

    std::uint64_t sent = 0;
    while (BytesPtr piece = co_await readPiece(response.stream.get())) {
        gsize size = 0;
        auto* data = static_cast<unsigned char*>(const_cast<void*>(g_bytes_get_data(piece.get(), &size)));
        // Taken before offset moves on: it is the place in the source of this piece's first byte,
        // the skipped front included.
        const std::uint64_t pieceOffset = offset;
        offset += size;
        // A piece that lies wholly in the unwanted front is dropped without decryption. Equality
        // belongs here too, or an empty chunk would be sent.
        if (skip >= size) {
            skip -= size;
            continue;
        }
        // The offset must count from the start of the source, not of the body, since the counter
        // depends on it: with a piece at 96 and skip 4 it is 100.
        decrypt(data + skip, size - skip, pieceOffset + skip);
        // The new GBytes shares the decrypted memory and holds its own reference to it, so the old
        // handle can be dropped.
        if (skip > 0) piece.reset(g_bytes_new_from_bytes(piece.get(), skip, size - skip));
        skip = 0;
        sent += g_bytes_get_size(piece.get());
        if (!co_await exchange.appendChunk(std::move(piece))) co_return;  // the player has gone
    }
    // The headers have already promised length bytes, so ending normally would pass a cut-off body
    // as complete.
    if (length && sent != *length) {
        Logger::warn(LogTag::fileServer, "Stream source " + url + " ended after " + std::to_string(sent) + " of " +
                                             std::to_string(*length) + " bytes");
        exchange.abort();
        co_return;
    }
    exchange.endBody();
}

}  // namespace brevina
