#include "app/http/http_connection.h"

#include <coroutine>
#include <string>
#include <utility>

#include "app/http/connection_writer.h"
#include "app/http/poll_wait.h"
#include "app/http/request_head.h"
#include "app/runtime/gio_awaiter.h"

namespace brevina {

namespace {

constexpr gsize readSize = 16 * 1024;

// Suspends until `stream` has something to read (or has failed or ended).
// Destroyed with its connection while waiting, it stops waiting.
struct Readable {
    GPollableInputStream* stream;
    PollWait wait;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
        wait.start(g_pollable_input_stream_create_source(stream, nullptr),
                   [](void* handle) { std::coroutine_handle<>::from_address(handle).resume(); }, waiter.address());
    }
    void await_resume() const noexcept {}
};

// Reads what has arrived into `buffer`, waiting until something has. 0 at
// the end of the stream or on an error (a reset, a TLS failure).
Task<gssize> readSome(GPollableInputStream* input, char* buffer) {
    for (;;) {
        GError* error = nullptr;
        const gssize read = g_pollable_input_stream_read_nonblocking(input, buffer, readSize, nullptr, &error);
        if (read >= 0) co_return read;
        const bool wouldBlock = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
        g_error_free(error);
        if (!wouldBlock) co_return 0;
        co_await Readable{input};
    }
}

// Reads until `buffer` starts with a whole request head (or a malformed
// one). Absent when the client closes the connection or it fails first.
Task<std::optional<HeadParse>> readHead(GPollableInputStream* input, std::string& buffer) {
    char chunk[readSize];
    for (;;) {
        if (!buffer.empty()) {
            HeadParse parse = parseRequestHead(buffer);
            if (parse.state != HeadState::incomplete) co_return parse;
        }
        const gssize read = co_await readSome(input, chunk);
        if (read <= 0) co_return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(read));
    }
}

// The TLS handshake, before any request is read.
Task<bool> handshake(GIOStream* stream) {
    try {
        co_return co_await gioAsync(
            [stream](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
                g_tls_connection_handshake_async(G_TLS_CONNECTION(stream), G_PRIORITY_DEFAULT, cancellable, callback,
                                                 data);
            },
            [](GObject* source, GAsyncResult* result, GError** error) {
                return g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, error) != FALSE;
            });
    } catch (const std::exception&) {
        co_return false;  // a client that does not trust the certificate, or not TLS at all
    }
}

}  // namespace

Task<void> serveConnection(GObjectPtr<GSocketConnection> socket, GObjectPtr<GIOStream> stream,
                           const RequestHandler& handler) {
    auto* input = G_POLLABLE_INPUT_STREAM(g_io_stream_get_input_stream(stream.get()));
    std::string buffer;
    if (co_await handshake(stream.get())) {
        ConnectionWriter writer(g_io_stream_get_output_stream(stream.get()));
        for (;;) {
            const std::optional<HeadParse> parse = co_await readHead(input, buffer);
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
    g_socket_shutdown(g_socket_connection_get_socket(socket.get()), TRUE, TRUE, nullptr);
}

}  // namespace brevina
