// The decrypted body of an encrypted source fetched over HTTP, streamed to
// the player as it arrives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/net/content_range.h"
#include "app/net/http_client.h"
#include "app/runtime/task.h"
#include "app/server/file_responder.h"
#include "app/http/server_exchange.h"

namespace brevina {

// What to ask the origin for, given the player's "range" header: a range
// "bytes=a-b" or "bytes=a-" starts on the 16-byte block boundary at or
// before a (the counter of a range begins on a block), a suffix range goes
// as it is, anything else asks for the whole source.
struct UpstreamRange {
    std::optional<std::string> header;  // the origin's "range" header, absent for the whole source
    std::uint64_t wantedFirst = 0;      // the first byte the player asked for (0 for a suffix or none)
};
UpstreamRange upstreamRangeFor(std::optional<std::string_view> playerRange);

// Fetches `url` with `client` and answers `exchange` with its bytes, each
// passed through `decrypt` (told its offset in the source) as it arrives:
// 200, or 206 when the origin answered a range. An origin status of 400 or
// more, or no answer at all, is logged (the url and the status, nothing of
// the key) and answered 502.
[[nodiscard]] Task<void> serveRemoteSource(HttpClient& client, ServerExchange& exchange, std::string url,
                                           ChunkTransform decrypt);

}  // namespace brevina
