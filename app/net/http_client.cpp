/*
 * Sends HTTP requests through a libsoup session as coroutines and turns GIO failures into
 * HttpError kinds. Both send and download create an Exchange and pass it to open(), which
 * connects, waits for the headers and checks the status before any body byte is read. After that,
 * send either hands over the open stream or collects the body in memory within the request's
 * limit, while download passes the stream on to a file. The Exchange carries the connect state
 * that the signal handlers, the timer and the error classification share, so it must outlive the
 * call to open().
 */
#include "app/net/http_client.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <strings.h>

#include "app/net/local_proxy_bypass.h"
#include "app/net/stream_to_file.h"
#include "app/runtime/bounded_json.h"
#include "app/runtime/clock.h"
#include "app/runtime/gio_awaiter.h"
#include "app/runtime/gio_error.h"

namespace brevina {

namespace {

// The most that one read asks for; a read may return less.
constexpr gsize readChunkSize = 64 * 1024;

guint toSeconds(std::chrono::milliseconds ms) {
    // Rounds up, since libsoup's time-out counts whole seconds: 1500 ms becomes 2. The minimum of
    // 1 matters because libsoup takes 0 as no time-out at all.
    auto seconds = (ms.count() + 999) / 1000;
    return static_cast<guint>(std::max<long long>(1, seconds));
}

std::string formatSeconds(std::chrono::milliseconds ms) {
    // Whole seconds read as such, the rest stay exact: 15000 ms gives "15s", 1500 ms gives
    // "1500ms".
    if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + "s";
    return std::to_string(ms.count()) + "ms";
}

bool defaultValidStatus(int status) { return status >= 200 && status < 300; }

}  // namespace

// ---- errors and responses ----

std::string_view httpErrorKindName(HttpErrorKind kind) {
    switch (kind) {
        case HttpErrorKind::connectionTimeout: return "connectionTimeout";
        case HttpErrorKind::sendTimeout: return "sendTimeout";
        case HttpErrorKind::receiveTimeout: return "receiveTimeout";
        case HttpErrorKind::badCertificate: return "badCertificate";
        case HttpErrorKind::badResponse: return "badResponse";
        case HttpErrorKind::cancel: return "cancel";
        case HttpErrorKind::connectionError: return "connectionError";
        case HttpErrorKind::unknown: return "unknown";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new kind is left out.
    return "unknown";
}

HttpError::HttpError(HttpErrorKind kind, std::string message, std::optional<int> status,
                     std::optional<std::string> underlying)
    : std::runtime_error(std::string(httpErrorKindName(kind)) + ": " + message),
      m_kind(kind),
      m_message(std::move(message)),
      m_status(status),
      m_underlying(std::move(underlying)) {}

std::vector<std::string> HttpResponse::headerValues(std::string_view name) const {
    std::vector<std::string> values;
    // Header names ignore case. The sizes are compared first because strncasecmp looks at just the
    // given count and would accept a longer key that merely starts with the name.
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) values.push_back(value);
    return values;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    // When a header is repeated, the first value in arrival order wins; callers that need them all
    // use headerValues.
    auto values = headerValues(name);
    if (values.empty()) return std::nullopt;
    return values.front();
}

// ---- one request in flight ----

// The message, its cancellable and the connect timer of one request. Signal
// handlers are disconnected when it goes away.
struct HttpClient::Exchange {
    GObjectPtr<SoupMessage> message;
    // Empty until the send starts; the connect timer cancels the request through it.
    GObjectPtr<GCancellable> cancellable;
    Timer connectTimer;
    bool connected = false;
    // Tells the timer's cancellation from one by the caller, since GIO reports both with the same
    // code.
    bool connectTimedOut = false;
    std::vector<gulong> handlers;

    ~Exchange() {
        // The handlers hold a raw pointer to this Exchange, and libsoup may keep the message alive
        // longer, so they must not stay connected. If no message was made, the list is empty and
        // nothing is touched.
        for (gulong id : handlers) g_signal_handler_disconnect(message.get(), id);
    }

    void markConnected() {
        // May run several times for one request: from either signal and again once the send has
        // finished.
        connected = true;
        connectTimer.cancel();
    }
};

namespace {

// Maps a GIO error to a kind by its domain and code, with the two flags deciding where GIO alone
// is ambiguous. The specific I/O codes have to be tested before the general G_IO_ERROR case, which
// would otherwise report cancellations and time-outs as connection errors. The original text is
// kept as the underlying error throughout.
HttpError classify(const GioError& error, const HttpClient& client, bool connected, bool connectTimedOut) {
    const std::string text = error.what();
    if (error.domain() == G_IO_ERROR && error.code() == G_IO_ERROR_CANCELLED) {
        if (connectTimedOut)
            return HttpError(HttpErrorKind::connectionTimeout,
                             "The connection took longer than " + formatSeconds(client.connectTimeout()) +
                                 " and was aborted.",
                             std::nullopt, text);
        return HttpError(HttpErrorKind::cancel, "The request was cancelled.", std::nullopt, text);
    }
    if (error.domain() == G_IO_ERROR && error.code() == G_IO_ERROR_TIMED_OUT) {
        // The session's I/O time-out can also expire while connecting, so the same code means a
        // connection time-out before the connection stands and a receive time-out after it.
        if (!connected)
            return HttpError(HttpErrorKind::connectionTimeout,
                             "The connection took longer than " + formatSeconds(client.connectTimeout()) +
                                 " and was aborted.",
                             std::nullopt, text);
        return HttpError(HttpErrorKind::receiveTimeout,
                         "The server sent nothing for longer than " + formatSeconds(client.receiveTimeout()) +
                             " and the request was aborted.",
                         std::nullopt, text);
    }
    if (error.domain() == G_TLS_ERROR)
        return HttpError(HttpErrorKind::badCertificate, "The server's certificate was not accepted.", std::nullopt,
                         text);
    if (error.domain() == G_IO_ERROR || error.domain() == G_RESOLVER_ERROR)
        return HttpError(HttpErrorKind::connectionError, "The connection failed: " + text, std::nullopt, text);
    return HttpError(HttpErrorKind::unknown, text, std::nullopt, text);
}

HttpHeaders collectHeaders(SoupMessageHeaders* headers) {
    HttpHeaders result;
    // The lambda captures nothing so that it can serve as a C callback; the result travels through
    // the data pointer. Repeated headers stay separate entries.
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
            static_cast<HttpHeaders*>(data)->emplace_back(name, value);
        },
        &result);
    return result;
}

// The number of body bytes the reader will see, when the response declares it.
// A Content-Length counts the bytes on the wire; libsoup decodes gzip and
// deflate bodies on the way in, so an encoded body's length says nothing about
// what we read and is not a length to check against.
std::optional<std::int64_t> declaredBodyLength(SoupMessage* message) {
    SoupMessageHeaders* headers = soup_message_get_response_headers(message);
    // Chunked bodies and those that end with the connection declare no length.
    if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) return std::nullopt;
    const char* contentEncoding = soup_message_headers_get_one(headers, "Content-Encoding");
    // An empty or "identity" encoding leaves the bytes unchanged, so the length still holds: 500
    // declared with "gzip" gives absent, 500 with "identity" gives 500.
    if (contentEncoding && *contentEncoding && g_ascii_strcasecmp(contentEncoding, "identity") != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(soup_message_headers_get_content_length(headers));
}

std::string findContentType(const HttpHeaders& headers) {
    for (const auto& [name, value] : headers)
        if (strcasecmp(name.c_str(), "content-type") == 0) return value;
    return {};
}

// Reads one chunk; an empty result means the end of the stream.
[[nodiscard]] Task<std::string> readSome(GInputStream* stream) {
    auto bytes = co_await gioAsync(
        [stream](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            g_input_stream_read_bytes_async(stream, readChunkSize, G_PRIORITY_DEFAULT, c, cb, data);
        },
        [](GObject* source, GAsyncResult* result, GError** error) {
            GBytes* b = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error);
            std::string chunk;
            // Null means the read failed, with the reason in `error`; the end of the stream gives
            // a non-null GBytes of size 0.
            if (b) {
                gsize size = 0;
                const auto* data = static_cast<const char*>(g_bytes_get_data(b, &size));
                // The data pointer of an empty GBytes may be null, so it is not handed to assign.
                if (size) chunk.assign(data, size);
                g_bytes_unref(b);
            }
            return chunk;
        });
    co_return bytes;
}

[[nodiscard]] Task<void> closeStream(GInputStream* stream) {
    co_await gioAsync(
        [stream](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            g_input_stream_close_async(stream, G_PRIORITY_DEFAULT, c, cb, data);
        },
        [](GObject* source, GAsyncResult* result, GError** error) {
            return g_input_stream_close_finish(G_INPUT_STREAM(source), result, error) != FALSE;
        });
}

}  // namespace

// ---- the client ----

HttpClient::HttpClient(std::chrono::milliseconds connectTimeout, std::chrono::milliseconds receiveTimeout)
    : m_connectTimeout(connectTimeout), m_receiveTimeout(receiveTimeout) {
    // The session's I/O time-out bounds every wait for data; the connect phase
    // has its own timer below. TLS certificates are checked against the
    // system's trust store by default (glib-networking). Proxies are the
    // system's, except that loopback hosts are always reached directly.
    m_session = adoptGObject(soup_session_new_with_options(
        "timeout", toSeconds(receiveTimeout), "idle-timeout", 60, "user-agent", "Brevina/" BREVINA_APP_VERSION,
        "proxy-resolver", loopbackBypassingProxyResolver(), nullptr));
}

// Sends the request and returns once the headers are in, with the body still unread in
// response.stream. The handlers and the timer refer to `exchange`, so the caller keeps it in its
// own frame across the await.
Task<HttpResponse> HttpClient::open(HttpRequest& request, Exchange& exchange) {
    SoupMessage* raw = soup_message_new(request.method.c_str(), request.url.c_str());
    // libsoup returns null for a URL it cannot parse.
    if (!raw) throw HttpError(HttpErrorKind::unknown, "Invalid URL: " + request.url);
    exchange.message = adoptGObject(raw);

    SoupMessageHeaders* requestHeaders = soup_message_get_request_headers(raw);
    for (const auto& [name, value] : request.headers)
        soup_message_headers_append(requestHeaders, name.c_str(), value.c_str());
    if (request.body) {
        // Copies the body. The message takes its own reference, so the one made here is released
        // below.
        GBytes* body = g_bytes_new(request.body->data(), request.body->size());
        const std::string contentType = findContentType(request.headers);
        // The content type, when given, is already among the headers.
        soup_message_set_request_body_from_bytes(raw, nullptr, body);
        // Replacing leaves a single Content-Type, where appending would add a second one.
        if (!contentType.empty()) soup_message_headers_replace(requestHeaders, "Content-Type", contentType.c_str());
        g_bytes_unref(body);
    }

    auto onNetworkEvent = +[](SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer data) {
        // The COMPLETE event comes after any proxy and TLS handshake, so the connect time-out
        // covers those as well.
        if (event == G_SOCKET_CLIENT_COMPLETE) static_cast<Exchange*>(data)->markConnected();
    };
    // A kept-alive connection that is reused goes through no new connect and emits no such event;
    // written headers then show that the connection stands.
    auto onWroteHeaders = +[](SoupMessage*, gpointer data) { static_cast<Exchange*>(data)->markConnected(); };
    exchange.handlers.push_back(g_signal_connect(raw, "network-event", G_CALLBACK(onNetworkEvent), &exchange));
    exchange.handlers.push_back(g_signal_connect(raw, "wrote-headers", G_CALLBACK(onWroteHeaders), &exchange));

    exchange.connectTimer = Timer(Clock::real(), m_connectTimeout, [&exchange] {
        // The flag is set before the cancellation, so that classify finds it when the send fails.
        exchange.connectTimedOut = true;
        if (exchange.cancellable) g_cancellable_cancel(exchange.cancellable.get());
    });

    GObjectPtr<GInputStream> stream;
    try {
        SoupSession* session = m_session.get();
        stream = co_await gioAsync(
            [session, raw, &exchange](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
                // Keeps the cancellable of this operation alive for the timer's callback.
                exchange.cancellable = retainGObject(c);
                soup_session_send_async(session, raw, G_PRIORITY_DEFAULT, c, cb, data);
            },
            [](GObject* source, GAsyncResult* result, GError** error) {
                return adoptGObject(soup_session_send_finish(SOUP_SESSION(source), result, error));
            });
    } catch (const GioError& error) {
        throw classify(error, *this, exchange.connected, exchange.connectTimedOut);
    }
    // Stops the timer even if neither signal came, so that it cannot cancel anything once the
    // headers are here.
    exchange.markConnected();

    HttpResponse response;
    response.status = static_cast<int>(soup_message_get_status(raw));
    if (const char* reason = soup_message_get_reason_phrase(raw)) response.reasonPhrase = reason;
    response.headers = collectHeaders(soup_message_get_response_headers(raw));
    response.bodyLength = declaredBodyLength(raw);
    // libsoup updates the message's URI when it follows a redirect, so this is the address that
    // finally answered, not necessarily the requested one.
    if (GUri* uri = soup_message_get_uri(raw)) {
        char* text = g_uri_to_string(uri);
        response.url = text;
        g_free(text);
    }
    const auto& valid = request.validateStatus ? request.validateStatus : defaultValidStatus;
    // A refused status throws before the stream is handed over, so the error carries the status
    // but no body text.
    if (!valid(response.status)) {
        throw HttpError(HttpErrorKind::badResponse,
                        "The request returned an invalid status code of " + std::to_string(response.status) + ".",
                        response.status);
    }
    response.stream = std::move(stream);
    co_return response;
}

Task<HttpResponse> HttpClient::send(HttpRequest request) {
    Exchange exchange;
    HttpResponse response = co_await open(request, exchange);
    // The caller gets the stream unread, so the size limit, the short-body check and the JSON
    // parsing below do not apply to it.
    if (request.responseType == ResponseType::stream) co_return response;

    GObjectPtr<GInputStream> stream = std::move(response.stream);
    const auto tooLarge = [&] {
        return HttpError(HttpErrorKind::badResponse,
                         "The response body is larger than " + std::to_string(*request.maxBodyBytes) + " bytes.",
                         response.status);
    };
    // Fails before reading when the declared length already exceeds the limit. A body without a
    // usable length passes here and is measured chunk by chunk in the loop.
    if (request.maxBodyBytes && response.bodyLength && *response.bodyLength > *request.maxBodyBytes) throw tooLarge();
    // Room for the declared length at once, not twice over as the text grows;
    // only within a stated limit, so that a length alone cannot claim memory.
    if (request.maxBodyBytes && response.bodyLength && *response.bodyLength > 0)
        response.body.reserve(static_cast<std::size_t>(*response.bodyLength));
    try {
        for (;;) {
            std::string chunk = co_await readSome(stream.get());
            if (chunk.empty()) break;
            // Checked before appending, so the stored text never exceeds the limit: with a limit
            // of 100000 and 90000 bytes held, a chunk of 20000 is refused.
            if (request.maxBodyBytes &&
                static_cast<std::int64_t>(response.body.size() + chunk.size()) > *request.maxBodyBytes)
                throw tooLarge();
            // Within a limit the text never grows past it: doubling a full
            // buffer for the last few bytes would touch twice the limit.
            if (request.maxBodyBytes && response.body.size() + chunk.size() > response.body.capacity())
                response.body.reserve(std::min(std::max(2 * response.body.capacity(), response.body.size() + chunk.size()),
                                               static_cast<std::size_t>(*request.maxBodyBytes)));
            // The room made above follows the limit: with 100000 allowed, 65536 bytes filling the
            // capacity and a chunk of 20000, doubling would ask for 131072, so 100000 is reserved.
            response.body += chunk;
        }
        co_await closeStream(stream.get());
    } catch (const GioError& error) {
        // The connection stood by now, so a time-out here counts as a receive time-out and a
        // cancellation as the caller's.
        throw classify(error, *this, true, false);
    }
    // libsoup ends a body quietly when the peer closes early; a short body is a failure.
    if (request.method != "HEAD" && response.bodyLength &&
        static_cast<std::int64_t>(response.body.size()) < *response.bodyLength)
        throw HttpError(HttpErrorKind::connectionError, "The connection closed after " +
                                                            std::to_string(response.body.size()) + " of " +
                                                            std::to_string(*response.bodyLength) + " bytes.");

    if (request.responseType == ResponseType::json) {
        Json parsed = parseJsonOrDiscarded(response.body);
        // Text that is not valid JSON becomes a JSON string holding the whole body instead of an
        // error; response.body keeps the raw text either way.
        response.json = parsed.is_discarded() ? Json(response.body) : std::move(parsed);
    }
    co_return response;
}

Task<HttpResponse> HttpClient::download(HttpRequest request, std::filesystem::path destination,
                                        DownloadProgress progress, BodyObserver observe) {
    Exchange exchange;
    HttpResponse response = co_await open(request, exchange);
    // Progress callbacks see -1 as the total when the length is unknown, as with chunked or
    // compressed answers.
    const std::int64_t total = response.bodyLength.value_or(-1);
    // Captures the callbacks by reference; they live in this coroutine's frame, which lasts until
    // the transfer has been awaited. The observer sees a chunk's bytes before progress reports the
    // count that came with it.
    auto onChunk = [&progress, &observe, total](std::string_view chunk, std::int64_t received) {
        if (observe) observe(chunk);
        if (progress) progress(received, total);
    };
    try {
        // Runs only after open() has accepted the status, so a refused request creates no
        // directories. A file system exception from here is not a GioError and reaches the caller
        // unchanged.
        std::filesystem::create_directories(destination.parent_path());
        auto transfer = streamToFile(std::move(response.stream), destination, response.bodyLength, onChunk);
        co_await std::move(transfer);
    } catch (const GioError& error) {
        throw classify(error, *this, true, false);
    }
    // Status, headers and final URL are filled in, but response.body stays empty because the bytes
    // went to the file.
    co_return response;
}

std::unique_ptr<HttpClient> createHttpClient(std::chrono::milliseconds connectTimeout,
                                             std::chrono::milliseconds receiveTimeout) {
    return std::make_unique<HttpClient>(connectTimeout, receiveTimeout);
}

}  // namespace brevina
