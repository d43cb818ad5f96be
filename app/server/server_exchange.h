// ServerExchange: one request of the file server while its answer is made
// asynchronously.
//
// An answer ready before the server's handler returns goes out without
// holding the message; otherwise the message is held (paused) until the
// answer is ready. Status and headers go out with the first piece of it; a body follows a chunk at a time,
// with at most two chunks waiting to be written, so a file of any size takes
// a few chunks of memory. Every answer carries the CORS header set. Once the
// message has finished (answered, or the client has gone) the exchange does
// nothing more with it.
#pragma once

#include <libsoup/soup.h>

#include <coroutine>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime/gobject_ptr.h"
#include "app/server/opened_file.h"

namespace brevina {

// The CORS header set: allow any origin, the "Range" request header, GET,
// HEAD and OPTIONS, and expose the length and range headers.
void addCorsHeaders(SoupMessageHeaders* headers);

// A status with a plain-text body (none when `text` is empty), CORS headers
// included, for a message answered at once.
void setSimpleResponse(SoupServerMessage* message, int status, std::string_view text);

// Whether the request is a HEAD request (its answer announces a body but sends none).
bool isHeadRequest(SoupServerMessage* message);

// A status with a body of `length` bytes, all of it in `body` (null for a
// HEAD request, whose body is only announced), for a message answered at once.
void setBytesResponse(SoupServerMessage* message, int status, std::uint64_t length, GBytes* body);

class ServerExchange {
public:
    explicit ServerExchange(SoupServerMessage* message);
    ~ServerExchange();
    ServerExchange(const ServerExchange&) = delete;
    ServerExchange& operator=(const ServerExchange&) = delete;

    // Called as the server's handler returns: holds the message back unless
    // an answer has been given already.
    void handlerReturning();

    bool isHead() const;
    std::optional<std::string> requestHeader(const char* name) const;
    // The request URI's query (still percent-encoded), absent when it has none.
    std::optional<std::string> query() const;
    SoupMessageHeaders* responseHeaders() const;

    // Answers with a status and a plain-text body (none when empty).
    void sendSimple(int status, std::string_view text);
    // Lets the status and the headers prepared so far go, and declares a body
    // of `length` bytes (none for HEAD): send it with appendChunk. A body of
    // unknown length (absent) goes out chunked and ends with endBody.
    void startBody(int status, std::optional<std::uint64_t> length);
    // Ends a body of unknown length after its last chunk.
    void endBody();
    // Queues the next piece of the body; waits while two are still unwritten.
    // False when the exchange has ended (the client went away): stop sending.
    [[nodiscard]] Task<bool> appendChunk(BytesPtr chunk);
    // Ends the exchange mid-body by closing the connection: the client sees a
    // body shorter than announced, never wrong bytes.
    void abort();

    // True once an answer has been let go (its status can no longer change).
    bool answered() const { return m_answered; }
    bool ended() const { return m_finished; }

private:
    struct Wake;
    static void onWroteChunk(SoupServerMessage*, gpointer self);
    static void onFinished(SoupServerMessage*, gpointer self);
    void release();
    void wakeSoon();

    GObjectPtr<SoupServerMessage> m_message;
    bool m_answered = false;
    bool m_finished = false;
    bool m_handlerReturned = false;
    int m_unwrittenChunks = 0;
    std::uint64_t m_bodyLeft = 0;  // declared by startBody, not yet appended
    bool m_openBody = false;       // a body of unknown length not yet ended
    std::coroutine_handle<> m_waiter;
    guint m_wakeSource = 0;
};

}  // namespace brevina
