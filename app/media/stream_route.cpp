/*
 * Answers a player's stream request, whose path holds a token and perhaps a path below it, with
 * decrypted bytes. serveStreamRoute redeems the token for a grant, forms the source url from it
 * and lets locateSegment choose between disk and HTTP. The same decrypting callback then goes to
 * serveFile or serveRemoteSource, so both sources are handled alike. localStreamUrl and
 * streamSourceName build the urls that lead players here.
 */
#include "app/media/stream_route.h"

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "app/media/aes_ctr.h"
#include "app/media/segment_iv.h"
#include "app/media/segment_source.h"
#include "app/media/stream_remote.h"
#include "app/media/stream_session_registry.h"
#include "app/server/file_responder.h"
#include "app/server/local_urls.h"
#include "app/server/confined_path.h"
#include "app/server/percent_decoding.h"

namespace brevina {

namespace {

constexpr std::string_view notFoundText = "Stream Not Found";

// The source url that a request names under its token, or absent.
std::optional<std::string> sourceUrl(const StreamTokenBinding& binding, std::string_view encodedPath,
                                     const std::optional<std::string>& query) {
    // A token bound to a single source ignores the request's path and query, so the name at the
    // end of such a url is free to choose.
    if (!binding.isBase) return binding.source;
    // Only what lies below the base, spelled as the request spelled it, ever
    // reaches the origin or the disk.
    const std::optional<ConfinedPath> below = confinedPathOrNone(encodedPath);
    // The base alone names no source, so an empty path below it is refused as well.
    if (!below || below->empty()) return std::nullopt;
    std::string url = binding.source;
    if (!url.ends_with('/')) url += '/';
    url += below->encodedJoined();
    if (query) url += "?" + *query;
    return url;
}

}  // namespace

Task<void> serveStreamRoute(std::shared_ptr<const StorageLayout> layout, ServerExchange& exchange,
                            std::string encodedRest) {
    // "abc/v___3.ts" gives the token "abc" and the path "v___3.ts"; without a slash the whole text
    // is the token and the path is empty. Both are views into encodedRest, which the coroutine
    // keeps for its whole run.
    const std::size_t slash = encodedRest.find('/');
    const std::string_view token = std::string_view(encodedRest).substr(0, slash);
    const std::string_view path =
        slash == std::string::npos ? std::string_view() : std::string_view(encodedRest).substr(slash + 1);
    const std::optional<StreamGrant> grant = StreamSessionRegistry::instance().redeemToken(token);
    const std::optional<std::string> url = grant ? sourceUrl(grant->binding, path, exchange.query()) : std::nullopt;
    // A token that yields no grant and a path that is refused get the same answer.
    if (!url) {
        exchange.sendSimple(SOUP_STATUS_NOT_FOUND, notFoundText);
        co_return;
    }
    SegmentLocation location;
    // Both exceptions are caught here, before anything has been sent, so that they end in the
    // plain 404 below.
    try {
        location = locateSegment(*layout, *url);
    } catch (const std::invalid_argument&) {
        location.kind = SegmentLocation::Kind::missingLocalFile;  // a base path that makes no url
    } catch (const PercentDecodingError&) {
        location.kind = SegmentLocation::Kind::missingLocalFile;  // a local source that names no file
    }
    if (location.kind == SegmentLocation::Kind::missingLocalFile) {
        exchange.sendSimple(SOUP_STATUS_NOT_FOUND, notFoundText);
        co_return;
    }

    // The iv is worked out once, from the source url and not from the request: a url ending in
    // "v___3.ts" gets the iv of segment 3. Each call passes its own offset, so the callback keeps
    // no position and a range can start anywhere.
    ChunkTransform decrypt = [key = grant->key, iv = ivForSegmentName(grant->baseIv, *url)](
                                 unsigned char* data, std::size_t size, std::uint64_t offset) {
        aesCtrTransformAtOffset(key, iv, offset, data, size);
    };
    if (location.kind == SegmentLocation::Kind::localFile)
        co_await serveFile(exchange, std::move(location.file), std::string(notFoundText), Caching::noStore, nullptr,
                           std::move(decrypt));
    else
        co_await serveRemoteSource(streamSourceHttpClient(), exchange, *url, std::move(decrypt));
}

// The name is put in as given, so it must already be percent-encoded, as the one from
// streamSourceName is.
std::string localStreamUrl(int port, std::string_view token, std::string_view name) {
    return localBaseUrl(port) + "/stream/" + std::string(token) + "/" + std::string(name);
}

std::string streamSourceName(const std::string& url) {
    const std::string path = encodedUrlPath(url);
    std::string name = path.substr(path.rfind('/') + 1);
    return name.empty() ? "stream" : name;
}

// The reference is valid until the calling thread ends, and must not be handed to another thread.
HttpClient& streamSourceHttpClient() {
    // The bridge's time-outs: segments are the same requests FETCH_DECRYPTED_SEGMENT makes.
    // A libsoup session serves the loop it was made on only.
    thread_local const std::unique_ptr<HttpClient> client =
        createHttpClient(std::chrono::seconds(30), std::chrono::seconds(60));
    return *client;
}

}  // namespace brevina
