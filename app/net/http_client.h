// HttpClient: the one HTTP client of the system, on libsoup 3.
//
// Made only by createHttpClient(connectTimeout, receiveTimeout). Verifies
// server certificates against the system trust store; a certificate error
// fails the request. A request says how its body is taken (JSON, text, raw
// bytes or a stream) and which status codes count as a response; any other
// status raises HttpError with kind badResponse.
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/runtime/gobject_ptr.h"
#include "app/runtime/json.h"
#include "app/runtime/task.h"

namespace brevina {

enum class ResponseType { json, text, bytes, stream };

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::optional<std::string> body;
    ResponseType responseType = ResponseType::json;
    // Which statuses count as a response; default 200 to 299.
    std::function<bool(int)> validateStatus;
    // For json, text and bytes responses: a larger body is refused (badResponse)
    // as soon as its declared length or what has arrived says so, before it is
    // held whole in memory.
    std::optional<std::int64_t> maxBodyBytes;
};

struct HttpResponse {
    int status = 0;
    std::string reasonPhrase;
    HttpHeaders headers;  // in arrival order, repeated names kept
    std::string url;      // the final URL, after redirects
    // The body as received, for json, text and bytes responses.
    std::string body;
    // For json responses: the decoded body; a body that is not JSON stays a string.
    Json json;
    // For stream responses: the open body stream.
    GObjectPtr<GInputStream> stream;
    // The number of body bytes a reader gets, when the response declares it:
    // the Content-Length of a body sent without a content encoding (libsoup
    // decodes gzip and deflate bodies, whose wire length says nothing of that).
    std::optional<std::int64_t> bodyLength;

    // Every value of a header (names compared case-insensitively).
    std::vector<std::string> headerValues(std::string_view name) const;
    // The first value of a header, or absent.
    std::optional<std::string> header(std::string_view name) const;
};

enum class HttpErrorKind { connectionTimeout, sendTimeout, receiveTimeout, badCertificate, badResponse, cancel, connectionError, unknown };

std::string_view httpErrorKindName(HttpErrorKind kind);

class HttpError : public std::runtime_error {
public:
    HttpError(HttpErrorKind kind, std::string message, std::optional<int> status = std::nullopt,
              std::optional<std::string> underlying = std::nullopt);

    HttpErrorKind kind() const { return m_kind; }
    std::string_view kindName() const { return httpErrorKindName(m_kind); }
    // The response's status when there was a response.
    std::optional<int> status() const { return m_status; }
    // The underlying transport error's text, when there was one.
    const std::optional<std::string>& underlying() const { return m_underlying; }
    const std::string& message() const { return m_message; }

private:
    HttpErrorKind m_kind;
    std::string m_message;
    std::optional<int> m_status;
    std::optional<std::string> m_underlying;
};

// Progress of a download: bytes received so far and the total (-1 when unknown).
using DownloadProgress = std::function<void(std::int64_t received, std::int64_t total)>;
// Sees every piece of a downloaded body, in order, as it is written (to hash it
// while it streams).
using BodyObserver = std::function<void(std::string_view bytes)>;

class HttpClient {
public:
    HttpClient(std::chrono::milliseconds connectTimeout, std::chrono::milliseconds receiveTimeout);
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    [[nodiscard]] Task<HttpResponse> send(HttpRequest request);

    // Streams the body of a valid response to `destination` (created or
    // replaced), calling `progress` after every chunk. The response has no body
    // in memory. A failure mid-transfer raises and removes the partial file.
    [[nodiscard]] Task<HttpResponse> download(HttpRequest request, std::filesystem::path destination,
                                              DownloadProgress progress = {}, BodyObserver observe = {});

    std::chrono::milliseconds connectTimeout() const { return m_connectTimeout; }
    std::chrono::milliseconds receiveTimeout() const { return m_receiveTimeout; }
    SoupSession* session() const { return m_session.get(); }

private:
    struct Exchange;
    [[nodiscard]] Task<HttpResponse> open(HttpRequest& request, Exchange& exchange);

    std::chrono::milliseconds m_connectTimeout;
    std::chrono::milliseconds m_receiveTimeout;
    GObjectPtr<SoupSession> m_session;
};

std::unique_ptr<HttpClient> createHttpClient(std::chrono::milliseconds connectTimeout = std::chrono::seconds(10),
                                             std::chrono::milliseconds receiveTimeout = std::chrono::seconds(10));

}  // namespace brevina
