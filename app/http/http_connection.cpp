#include "app/http/http_connection.h"

#include <string>
#include <utility>

#include "app/http/connection_writer.h"
#include "app/http/request_head.h"
#include "app/runtime/bytes_ptr.h"
#include "app/runtime/gio_awaiter.h"

namespace brevina {

namespace {

constexpr gsize readSize = 16 * 1024;

// The next bytes from the client; empty at the end of the stream. A read
// error (a failed handshake, a reset) is thrown.
Task<BytesPtr> readSome(GInputStream* input) {
    co_return co_await gioAsync(
        [input](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
            g_input_stream_read_bytes_async(input, readSize, G_PRIORITY_DEFAULT, cancellable, callback, data);
        },
        [](GObject* source, GAsyncResult* result, GError** error) {
            return BytesPtr(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error));
        });
}

// Reads until `buffer` starts with a whole request head (or a malformed
// one). Absent when the client closes the connection or it fails first.
Task<std::optional<HeadParse>> readHead(GInputStream* input, std::string& buffer) {
    for (;;) {
        if (!buffer.empty()) {
            HeadParse parse = parseRequestHead(buffer);
            if (parse.state != HeadState::incomplete) co_return parse;
        }
        BytesPtr bytes;
        try {
            bytes = co_await readSome(input);
        } catch (const std::exception&) {
            co_return std::nullopt;
        }
        gsize size = 0;
        const void* data = bytes ? g_bytes_get_data(bytes.get(), &size) : nullptr;
        if (size == 0) co_return std::nullopt;
        buffer.append(static_cast<const char*>(data), size);
    }
}

}  // namespace

Task<void> serveConnection(GObjectPtr<GSocketConnection> socket, GObjectPtr<GIOStream> stream,
                           const RequestHandler& handler) {
    GInputStream* input = g_io_stream_get_input_stream(stream.get());
    std::string buffer;
    {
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
