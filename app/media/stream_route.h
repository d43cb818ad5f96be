// The "/stream/" route of the file server: the decrypted bytes of an
// encrypted source, for a <video> element or a streaming player.
//
//   /stream/<token>/<name>           a url token: its source; <name> (the
//                                    source's file name) only labels it
//   /stream/<token>/<path>[?query]   a base token: <path> and the query
//                                    appended to the base
//
// The bytes come from where FETCH_DECRYPTED_SEGMENT takes them (a local file
// or an HTTP fetch, see segment_source.h) and are decrypted with the
// session's key and the iv that the source's name selects (segment_iv.h) as
// they go out, a chunk at a time; clear bytes are never written to disk, and
// answers say "cache-control: no-store" so that no browser cache keeps them.
// Local files answer single byte ranges like the other file routes; remote
// sources are streamed through as they arrive. An unknown or ended token, a
// path under a base that confinedPath refuses (dot segments in any spelling,
// encoded slashes or backslashes, NUL, bad escapes), and a missing local file
// get 404.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/net/http_client.h"
#include "app/runtime/task.h"
#include "app/http/server_exchange.h"
#include "app/storage/storage_layout.h"

namespace brevina {

// The route's answer to one request; install it with FileServer::setStreamRoute.
[[nodiscard]] Task<void> serveStreamRoute(std::shared_ptr<const StorageLayout> layout, ServerExchange& exchange,
                                          std::string encodedRest);

// The stream URL of a token on the server at `port`: the base form ends in
// "/", the url form adds the source's file name (see streamSourceName).
std::string localStreamUrl(int port, std::string_view token, std::string_view name);

// The last component of the url's path, still percent-encoded ("stream" when
// it is empty). Raises std::invalid_argument for a url that does not parse.
std::string streamSourceName(const std::string& url);

// The HTTP client with which the route fetches remote sources: one per
// thread, made on first use there, so it belongs to the loop of the thread
// that serves the request (the file server's own).
HttpClient& streamSourceHttpClient();

}  // namespace brevina
