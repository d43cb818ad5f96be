#include "app/http/http_connection.h"

#include <sys/socket.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <string>
#include <utility>

#include "app/http/connection_writer.h"
#include "app/http/socket_wait.h"
#include "app/http/tls_server_stream.h"
#include "app/http/request_head.h"

namespace brevina {

namespace {

constexpr std::size_t readSize = 16 * 1024;

// Whether bytes wait on `socket` (false when the client closed it, or the
// deadline shut it down, without sending any).
bool clientSentSomething(GSocket* socket) {
    char byte = 0;
    return ::recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// Reads until `buffer` starts with a whole request head (or a malformed
// one). Absent when the client closes the connection or it fails first.
// `firstBytes` is called when bytes arrive in an empty buffer.
Task<std::optional<HeadParse>> readHead(TlsServerStream& input, std::string& buffer,
                                        const std::function<void()>& firstBytes) {
    char chunk[readSize];
    HeadScanner scanner;  // looks at each byte once; the head is parsed once, when whole
    for (;;) {
        if (scanner.ready(buffer)) {
            HeadParse parse = parseRequestHead(buffer);
            if (parse.state != HeadState::incomplete) co_return parse;
        }
        const std::size_t read = co_await input.readSome(chunk, sizeof chunk);
        if (read == 0) co_return std::nullopt;
        if (buffer.empty()) firstBytes();
        buffer.append(chunk, read);
    }
}

}  // namespace

Task<void> serveConnection(GObjectPtr<GSocketConnection> socket, const TlsServerContext& tls,
                           const RequestHandler& handler, ConnectionTable& table) {
    GSocket* rawSocket = g_socket_connection_get_socket(socket.get());
    ConnectionTable::Slot slot(table, rawSocket);
    // The client's current step must end within its limit, else the
    // connection is shut down: every wait of this coroutine then ends.
    slot.setDeadline(ConnectionTable::Late::handshake);
    // The TLS layer is made once the client's hello has arrived: a
    // connection that never starts TLS holds no TLS state.
    const int fd = g_socket_get_fd(rawSocket);
    co_await SocketReady{fd, G_IO_IN};
    std::optional<TlsServerStream> stream;
    try {
        if (clientSentSomething(rawSocket)) stream.emplace(tls, fd);
    } catch (const std::exception&) {
        // OpenSSL could not make the connection (out of memory): closed like one that sent nothing.
    }
    if (!stream) {
        g_socket_close(rawSocket, nullptr);
        co_return;
    }
    std::string buffer;
    if (co_await stream->handshake()) {
        ConnectionWriter writer(*stream);
        // Between requests the idle time-out runs; the first byte of a head
        // starts the head's own deadline.
        bool betweenRequests = false;
        const std::function<void()> headStarted = [&] {
            if (!std::exchange(betweenRequests, false)) return;
            slot.setDeadline(ConnectionTable::Late::head);
        };
        slot.setDeadline(ConnectionTable::Late::head);  // the first request follows the handshake
        for (bool first = true;; first = false) {
            slot.setIdle(true);
            if (!first && buffer.empty()) {
                betweenRequests = true;
                slot.setDeadline(ConnectionTable::Late::idle);
            } else if (!first) {
                slot.setDeadline(ConnectionTable::Late::head);  // pipelined: its bytes are here
            }
            const std::optional<HeadParse> parse = co_await readHead(*stream, buffer, headStarted);
            slot.clearDeadline();
            slot.setIdle(false);
            if (!parse) break;
            if (parse->state == HeadState::invalid) {
                // The head's end is not known, so nothing after it can be trusted: close.
                RequestHead unparsed;
                unparsed.headers.emplace_back("Connection", "close");
                ServerExchange refusal(unparsed, writer);
                refusal.sendSimple(parse->status, {});
                (void)co_await refusal.finish();
                break;
            }
            buffer.erase(0, parse->size);
            ServerExchange exchange(parse->head, writer);
            try {
                co_await handler(exchange);
            } catch (...) {
                // The handler logs its own failures; an exchange it leaves
                // unanswered gets 500 below.
            }
            if (!co_await exchange.finish()) break;
        }
    }
    // Closed at once, also under a write that was cut short: the client sees
    // the end of the stream now rather than when the last reference goes.
    stream->sayGoodbye();
    g_socket_shutdown(rawSocket, TRUE, TRUE, nullptr);
}

}  // namespace brevina
