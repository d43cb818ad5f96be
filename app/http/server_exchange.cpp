#include "app/http/server_exchange.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace brevina {

namespace {

constexpr const char* plainTextType = "text/plain; charset=utf-8";

// The CORS header set: allow any origin, the "Range" request header, GET,
// HEAD and OPTIONS, and expose the length and range headers. Routes that hand
// out the learner's files replace the origin with their own. No answer is
// ever sniffed into another type than the one it declares.
void addCorsHeaders(ResponseHeaders& headers) {
    headers.replace("access-control-allow-origin", "*");
    headers.replace("access-control-allow-headers", "Range");
    headers.replace("access-control-allow-methods", "GET, HEAD, OPTIONS");
    headers.replace("access-control-expose-headers", "Accept-Ranges, Content-Length, Content-Range");
    headers.replace("x-content-type-options", "nosniff");
}

// 1xx, 204 and 304 answers have no body and announce none: no length, no coding.
bool statusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

std::string chunkSizeLine(std::size_t size) {
    char line[24];
    const int length = std::snprintf(line, sizeof line, "%zx\r\n", size);
    return std::string(line, static_cast<std::size_t>(length));
}

}  // namespace

ServerExchange::ServerExchange(const RequestHead& request, ConnectionWriter& writer)
    : m_request(request), m_writer(writer), m_closeAfter(!request.keepAlive() || request.hasBody()) {
    addCorsHeaders(m_headers);
}

std::optional<std::string> ServerExchange::requestHeader(std::string_view name) const {
    const std::optional<std::string_view> value = m_request.header(name);
    if (!value) return std::nullopt;
    return std::string(*value);
}

// Status, length or coding, connection and date go on the head, which waits
// for the first piece of the body.
void ServerExchange::answer(int status, std::optional<std::uint64_t> length) {
    m_answered = true;
    if (!statusHasBody(status)) {
        m_headers.remove("Content-Length");
        m_headers.remove("Transfer-Encoding");
    } else if (length) {
        m_headers.replace("Content-Length", std::to_string(*length));
    } else if (m_request.minorVersion == 1) {
        // A HEAD answer announces the coding its GET would have, without a body.
        m_headers.replace("Transfer-Encoding", "chunked");
        m_chunked = !isHead();
    } else if (!isHead()) {
        m_closeAfter = true;  // an HTTP/1.0 client knows the end of such a body by the close
    }
    if (m_closeAfter && m_request.minorVersion == 1) m_headers.replace("Connection", "close");
    if (!m_closeAfter && m_request.minorVersion == 0) m_headers.replace("Connection", "keep-alive");
    m_headers.replace("Date", httpDateNow());
    m_pendingHead = formatResponseHead(status, m_headers);
}

std::string ServerExchange::takeHead() { return std::exchange(m_pendingHead, std::string()); }

void ServerExchange::sendSimple(int status, std::string_view text) {
    if (m_answered || ended()) return;
    if (!text.empty()) m_headers.replace("Content-Type", plainTextType);
    sendBytes(status, text.size(), isHead() || text.empty() ? nullptr : BytesPtr(g_bytes_new(text.data(), text.size())));
}

void ServerExchange::sendBytes(int status, std::uint64_t length, BytesPtr body) {
    if (m_answered || ended()) return;
    answer(status, length);
    if (!isHead()) m_pendingBody = std::move(body);
}

void ServerExchange::startBody(int status, std::optional<std::uint64_t> length) {
    if (m_answered || ended()) return;
    answer(status, length);
    m_bodyLeft = isHead() ? 0 : length.value_or(0);
    m_openBody = !isHead() && !length;
}

void ServerExchange::endBody() {
    if (!m_openBody || ended()) return;
    m_openBody = false;
    if (m_chunked) m_pendingTail = "0\r\n\r\n";
}

Task<bool> ServerExchange::appendChunk(BytesPtr chunk) {
    if (ended()) co_return false;
    const std::size_t size = g_bytes_get_size(chunk.get());
    if (size == 0 || isHead()) co_return true;  // a HEAD answer has no body; an empty chunk would end a chunked one
    m_bodyLeft -= std::min<std::uint64_t>(size, m_bodyLeft);
    std::string head = takeHead();
    if (m_chunked) head += chunkSizeLine(size);
    co_return co_await m_writer.send(std::move(head), std::move(chunk), m_chunked ? "\r\n" : "");
}

void ServerExchange::abort() {
    m_answered = true;
    m_aborted = true;
}

Task<bool> ServerExchange::finish() {
    if (!m_answered) sendSimple(500, "Internal Server Error");
    // A body cut short is ended by closing the connection.
    if (m_bodyLeft > 0 || m_openBody) abort();
    if (ended()) co_return false;
    std::string head = takeHead();
    if (!head.empty() || m_pendingBody || !m_pendingTail.empty())
        if (!co_await m_writer.send(std::move(head), std::move(m_pendingBody), std::exchange(m_pendingTail, {})))
            co_return false;
    const bool written = co_await m_writer.drain();
    co_return written && !m_closeAfter;
}

}  // namespace brevina
