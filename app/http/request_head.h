// The head of an HTTP/1.x request (request line and header fields) read from
// the bytes a client has sent so far.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevina {

struct RequestHead {
    std::string method;
    // The target's path and query, still percent-encoded, with dot segments
    // removed ("/a/../b" is "/b"); the path of "*" and of an empty
    // absolute-form path is "/".
    std::string path;
    std::optional<std::string> query;
    int minorVersion = 1;  // HTTP/1.0 or HTTP/1.1
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent, names as sent

    // The first field of that name (case-insensitive), absent when there is none.
    std::optional<std::string_view> header(std::string_view name) const;
    // Whether the client asks to keep the connection after this exchange:
    // HTTP/1.1 unless a Connection field holds "close", HTTP/1.0 only when
    // one holds "keep-alive" and none "close".
    bool keepAlive() const;
    // Whether a body follows the head (a non-zero length, or any transfer coding).
    bool hasBody() const;
};

enum class HeadState { incomplete, complete, invalid };

struct HeadParse {
    HeadState state = HeadState::incomplete;
    std::size_t size = 0;  // bytes of the head, its blank line included (complete only)
    int status = 0;        // the error status to answer (invalid only): 400, 431 or 505
    RequestHead head;      // complete only
};

// The largest head accepted; a longer one is answered 431.
inline constexpr std::size_t maxRequestHeadSize = 64 * 1024;

// Parses the head at the start of `bytes`. Lines end with CRLF (a bare LF is
// accepted too). Incomplete until its blank line has arrived; invalid when
// the request line, a field line or the target is malformed, when HTTP/1.1
// has no Host, when the length fields disagree, or when the head is longer
// than maxRequestHeadSize.
HeadParse parseRequestHead(std::string_view bytes);

// Finds where a head ends in a buffer that grows by reads, looking at each
// byte once: a head sent a byte at a time costs linear time, not quadratic.
// Parse the head (once) when ready() says so.
class HeadScanner {
public:
    // True once `bytes` (the same buffer, grown since the last call) holds a
    // whole head, or as much as a head may take.
    bool ready(std::string_view bytes);
    // Starts again at the beginning of the buffer (after a head was taken from it).
    void reset() { *this = HeadScanner(); }

private:
    std::size_t m_scanned = 0;    // bytes looked at
    std::size_t m_lineStart = 0;  // where the line being read starts
    bool m_seenRequestLine = false;
};

}  // namespace brevina
