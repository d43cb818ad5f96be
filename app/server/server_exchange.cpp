#include "app/server/server_exchange.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "app/runtime/loop_thread.h"

namespace brevina {

namespace {

constexpr int maxUnwrittenChunks = 2;
constexpr const char* plainTextType = "text/plain; charset=utf-8";

}  // namespace

void addCorsHeaders(SoupMessageHeaders* headers) {
    soup_message_headers_replace(headers, "access-control-allow-origin", "*");
    soup_message_headers_replace(headers, "access-control-allow-headers", "Range");
    soup_message_headers_replace(headers, "access-control-allow-methods", "GET, HEAD, OPTIONS");
    soup_message_headers_replace(headers, "access-control-expose-headers",
                                 "Accept-Ranges, Content-Length, Content-Range");
}

void setSimpleResponse(SoupServerMessage* message, int status, std::string_view text) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    addCorsHeaders(headers);
    // Not accumulated: libsoup would otherwise cut a 200 body down to a
    // requested byte range on its own.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);
    soup_server_message_set_status(message, static_cast<guint>(status), nullptr);
    if (text.empty())
        soup_message_headers_set_content_length(headers, 0);
    else
        soup_server_message_set_response(message, plainTextType, SOUP_MEMORY_COPY, text.data(), text.size());
}

namespace {

// Status, CORS headers and the length of a body that follows piece by piece
// (not accumulated: libsoup would otherwise cut a 200 body down to a
// requested byte range on its own).
void declareBody(SoupServerMessage* message, int status, std::optional<std::uint64_t> length) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    addCorsHeaders(headers);
    soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);
    soup_server_message_set_status(message, static_cast<guint>(status), nullptr);
    if (length)
        soup_message_headers_set_content_length(headers, static_cast<goffset>(*length));
    else
        soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
}

}  // namespace

bool isHeadRequest(SoupServerMessage* message) {
    return std::strcmp(soup_server_message_get_method(message), "HEAD") == 0;
}

void setBytesResponse(SoupServerMessage* message, int status, std::uint64_t length, GBytes* body) {
    declareBody(message, status, length);
    if (body) soup_message_body_append_bytes(soup_server_message_get_response_body(message), body);
}

struct ServerExchange::Wake {
    ServerExchange* exchange;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { exchange->m_waiter = waiter; }
    void await_resume() const noexcept {}
};

ServerExchange::ServerExchange(SoupServerMessage* message) : m_message(retainGObject(message)) {
    g_signal_connect(message, "wrote-chunk", G_CALLBACK(&ServerExchange::onWroteChunk), this);
    g_signal_connect(message, "finished", G_CALLBACK(&ServerExchange::onFinished), this);
}

void ServerExchange::handlerReturning() {
    m_handlerReturned = true;
    if (!m_answered && !m_finished) soup_server_message_pause(m_message.get());
}

ServerExchange::~ServerExchange() {
    g_signal_handlers_disconnect_by_data(m_message.get(), this);
    if (m_wakeSource) {
        // Looked up in the server's own context: g_source_remove would search the default one.
        if (GSource* source = g_main_context_find_source_by_id(g_main_context_get_thread_default(), m_wakeSource))
            g_source_destroy(source);
    }
    // An exchange dropped without an answer (its task was cancelled) must not
    // leave the message held for ever.
    // A body cut short is ended by closing the connection.
    if (m_finished) return;
    if (!m_answered) {
        setSimpleResponse(m_message.get(), SOUP_STATUS_INTERNAL_SERVER_ERROR, "Internal Server Error");
        release();
    } else if (m_bodyLeft > 0 || m_openBody) {
        abort();
    }
}

bool ServerExchange::isHead() const { return isHeadRequest(m_message.get()); }

std::optional<std::string> ServerExchange::requestHeader(const char* name) const {
    const char* value = soup_message_headers_get_one(soup_server_message_get_request_headers(m_message.get()), name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> ServerExchange::query() const {
    const char* query = g_uri_get_query(soup_server_message_get_uri(m_message.get()));
    if (!query) return std::nullopt;
    return std::string(query);
}

SoupMessageHeaders* ServerExchange::responseHeaders() const {
    return soup_server_message_get_response_headers(m_message.get());
}

void ServerExchange::sendSimple(int status, std::string_view text) {
    if (m_answered || m_finished) return;
    setSimpleResponse(m_message.get(), status, text);
    m_answered = true;
    release();
}

void ServerExchange::startBody(int status, std::optional<std::uint64_t> length) {
    if (m_answered || m_finished) return;
    declareBody(m_message.get(), status, isHead() && !length ? std::optional<std::uint64_t>(0) : length);
    m_bodyLeft = isHead() ? 0 : length.value_or(0);
    m_openBody = !isHead() && !length;
    m_answered = true;
    release();
}

void ServerExchange::endBody() {
    if (!m_openBody || m_finished) return;
    m_openBody = false;
    soup_message_body_complete(soup_server_message_get_response_body(m_message.get()));
    release();
}

Task<bool> ServerExchange::appendChunk(BytesPtr chunk) {
    while (!m_finished && m_unwrittenChunks >= maxUnwrittenChunks) co_await Wake{this};
    if (m_finished) co_return false;
    const std::size_t size = g_bytes_get_size(chunk.get());
    m_bodyLeft -= std::min<std::uint64_t>(size, m_bodyLeft);
    soup_message_body_append_bytes(soup_server_message_get_response_body(m_message.get()), chunk.get());
    ++m_unwrittenChunks;
    release();
    co_return true;
}

void ServerExchange::abort() {
    if (m_finished) return;
    // Shutting the socket down makes libsoup's next write fail, after which it
    // finishes the message and drops the connection itself.
    if (GSocket* socket = soup_server_message_get_socket(m_message.get()))
        g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    m_answered = true;
    release();
}

// While the handler runs, libsoup goes on by itself once it returns. After
// that the message is paused: held back by handlerReturning, or paused by
// libsoup itself whenever it runs out of body data; unpausing after each new
// piece lets it go on.
void ServerExchange::release() {
    if (m_handlerReturned && !m_finished) soup_server_message_unpause(m_message.get());
}

void ServerExchange::onWroteChunk(SoupServerMessage*, gpointer self) {
    auto* exchange = static_cast<ServerExchange*>(self);
    --exchange->m_unwrittenChunks;
    exchange->wakeSoon();
}

void ServerExchange::onFinished(SoupServerMessage*, gpointer self) {
    auto* exchange = static_cast<ServerExchange*>(self);
    exchange->m_finished = true;
    exchange->wakeSoon();
}

// The waiting task resumes from the loop, not from inside libsoup's signal
// emission, so it may append, abort or finish freely. The loop is the one the
// server runs on (its thread's own context), not the application's default.
void ServerExchange::wakeSoon() {
    if (!m_waiter || m_wakeSource) return;
    m_wakeSource = queueOnContext(
        g_main_context_get_thread_default(),
        [](gpointer data) -> gboolean {
            auto* exchange = static_cast<ServerExchange*>(data);
            exchange->m_wakeSource = 0;
            std::exchange(exchange->m_waiter, nullptr).resume();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

}  // namespace brevina
