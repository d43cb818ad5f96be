// ServerExchange: one request of the HTTP server and the answer being made
// to it, possibly over many loop turns.
//
// Status and headers go out with the first piece of the body (or the whole
// answer, when it is simple); a body follows a chunk at a time, one chunk
// being written while the next is prepared, so a file of any size takes a
// few chunks of memory. Every answer carries the CORS header set. Once the
// client has gone the exchange does nothing more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/http/connection_writer.h"
#include "app/http/request_head.h"
#include "app/http/response_head.h"
#include "app/runtime/bytes_ptr.h"
#include "app/runtime/task.h"

namespace brevina {

class ServerExchange {
public:
    // `request` and `writer` outlive the exchange.
    ServerExchange(const RequestHead& request, ConnectionWriter& writer);
    ServerExchange(const ServerExchange&) = delete;
    ServerExchange& operator=(const ServerExchange&) = delete;

    const RequestHead& request() const { return m_request; }
    bool isHead() const { return m_request.method == "HEAD"; }
    std::optional<std::string> requestHeader(std::string_view name) const;
    // The request target's query (still percent-encoded), absent when it has none.
    const std::optional<std::string>& query() const { return m_request.query; }
    // A response field of the answer not yet given.
    void setHeader(std::string_view name, std::string value) { m_headers.replace(name, std::move(value)); }

    // Answers with a status and a plain-text body (none when empty).
    void sendSimple(int status, std::string_view text);
    // Answers with a status and a body of `length` bytes, all of it in `body`
    // (null for a HEAD request, whose body is only announced).
    void sendBytes(int status, std::uint64_t length, BytesPtr body);
    // Lets the status and the headers prepared so far go with the first
    // chunk, and declares a body of `length` bytes (none for HEAD): send it
    // with appendChunk. A body of unknown length (absent) goes out chunked and
    // ends with endBody.
    void startBody(int status, std::optional<std::uint64_t> length);
    // Ends a body of unknown length after its last chunk.
    void endBody();
    // Sends the next piece of the body once the piece before is written (a
    // HEAD answer drops it). False when the exchange has ended (the client went away): stop sending.
    [[nodiscard]] Task<bool> appendChunk(BytesPtr chunk);
    // Ends the exchange mid-body by closing the connection: the client sees a
    // body shorter than announced, never wrong bytes.
    void abort();

    // True once an answer has been let go (its status can no longer change).
    bool answered() const { return m_answered; }
    bool ended() const { return m_aborted || m_writer.failed(); }

    // For the connection, after the request's handler has returned: answers
    // 500 when nothing was answered, cuts a body short of its announced
    // length, and sends what is still to go. True when the connection may
    // carry another request.
    [[nodiscard]] Task<bool> finish();

private:
    std::string takeHead();
    void answer(int status, std::optional<std::uint64_t> length);

    const RequestHead& m_request;
    ConnectionWriter& m_writer;
    ResponseHeaders m_headers;
    std::string m_pendingHead;  // the head, until it goes with the first piece
    std::string m_pendingTail;  // what follows the last piece (a chunked body's end)
    BytesPtr m_pendingBody;     // a simple answer's body
    bool m_answered = false;
    bool m_aborted = false;
    bool m_closeAfter = false;
    bool m_chunked = false;
    std::uint64_t m_bodyLeft = 0;  // declared by startBody, not yet appended
    bool m_openBody = false;       // a body of unknown length not yet ended
};

}  // namespace brevina
