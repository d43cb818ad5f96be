#include "app/http/http_connection.h"

#include <sys/socket.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <string>
#include <utility>

#include "app/http/connection_writer.h"
#include "app/http/poll_wait.h"
#include "app/http/request_head.h"
#include "app/runtime/clock.h"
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

// Suspends until the client has sent something on `socket` (or closed it).
// Destroyed while waiting, it stops waiting.
class SocketReadable {
public:
    explicit SocketReadable(GSocket* socket) : m_socket(socket) {}
    ~SocketReadable() { cancel(); }
    SocketReadable(const SocketReadable&) = delete;
    SocketReadable& operator=(const SocketReadable&) = delete;

    bool await_ready() const { return g_socket_condition_check(m_socket, waitedFor) != 0; }
    void await_suspend(std::coroutine_handle<> waiter) {
        m_waiter = waiter;
        m_source = g_socket_create_source(m_socket, waitedFor, nullptr);
        g_source_set_callback(m_source, G_SOURCE_FUNC(&SocketReadable::onReady), this, nullptr);
        g_source_attach(m_source, g_main_context_get_thread_default());
    }
    void await_resume() const noexcept {}

private:
    static constexpr auto waitedFor = static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR);
    static gboolean onReady(GSocket*, GIOCondition, gpointer self) {
        auto* wait = static_cast<SocketReadable*>(self);
        wait->cancel();
        wait->m_waiter.resume();
        return G_SOURCE_REMOVE;
    }
    void cancel() {
        if (!m_source) return;
        g_source_destroy(m_source);
        g_source_unref(m_source);
        m_source = nullptr;
    }

    GSocket* m_socket;
    GSource* m_source = nullptr;
    std::coroutine_handle<> m_waiter;
};

// Whether bytes wait on `socket` (false when the client closed it, or the
// deadline shut it down, without sending any).
bool clientSentSomething(GSocket* socket) {
    char byte = 0;
    return ::recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// Reads until `buffer` starts with a whole request head (or a malformed
// one). Absent when the client closes the connection or it fails first.
// `firstBytes` is called when bytes arrive in an empty buffer.
Task<std::optional<HeadParse>> readHead(GPollableInputStream* input, std::string& buffer,
                                        const std::function<void()>& firstBytes) {
    char chunk[readSize];
    HeadScanner scanner;  // looks at each byte once; the head is parsed once, when whole
    for (;;) {
        if (scanner.ready(buffer)) {
            HeadParse parse = parseRequestHead(buffer);
            if (parse.state != HeadState::incomplete) co_return parse;
        }
        const gssize read = co_await readSome(input, chunk);
        if (read <= 0) co_return std::nullopt;
        if (buffer.empty()) firstBytes();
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

Task<void> serveConnection(GObjectPtr<GSocketConnection> socket, GTlsCertificate* certificate,
                           const RequestHandler& handler, ConnectionTable& table) {
    GSocket* rawSocket = g_socket_connection_get_socket(socket.get());
    ConnectionTable::Slot slot(table, rawSocket);
    // The client's current step must end within its limit, else the
    // connection is shut down: every wait of this coroutine then ends.
    Timer deadline;
    const auto closeUnlessDoneWithin = [&](std::chrono::milliseconds limit, ConnectionTable::Late step) {
        deadline = Timer(Clock::real(), limit, [&table, rawSocket, step] {
            table.noteLate(step);
            g_socket_shutdown(rawSocket, TRUE, TRUE, nullptr);
        });
    };
    closeUnlessDoneWithin(table.limits().handshake, ConnectionTable::Late::handshake);
    // Setting up GIO's TLS layer costs milliseconds of CPU (it loads the key
    // for each connection), and its handshake holds a thread of a shared pool
    // while it waits for the client: both happen only once the client's hello
    // has arrived, so a connection that never starts TLS costs neither.
    co_await SocketReadable(rawSocket);
    GIOStream* tls = clientSentSomething(rawSocket)
                         ? g_tls_server_connection_new(G_IO_STREAM(socket.get()), certificate, nullptr)
                         : nullptr;
    if (!tls) {
        g_socket_close(rawSocket, nullptr);
        co_return;
    }
    const GObjectPtr<GIOStream> stream = adoptGObject(tls);

    auto* input = G_POLLABLE_INPUT_STREAM(g_io_stream_get_input_stream(stream.get()));
    std::string buffer;
    if (co_await handshake(stream.get())) {
        ConnectionWriter writer(g_io_stream_get_output_stream(stream.get()));
        // Between requests the idle time-out runs; the first byte of a head
        // starts the head's own deadline.
        bool betweenRequests = false;
        const std::function<void()> headStarted = [&] {
            if (!std::exchange(betweenRequests, false)) return;
            closeUnlessDoneWithin(table.limits().head, ConnectionTable::Late::head);
        };
        closeUnlessDoneWithin(table.limits().head, ConnectionTable::Late::head);  // the first request follows the handshake
        for (bool first = true;; first = false) {
            slot.setIdle(true);
            if (!first && buffer.empty()) {
                betweenRequests = true;
                closeUnlessDoneWithin(table.limits().idle, ConnectionTable::Late::idle);
            } else if (!first) {
                closeUnlessDoneWithin(table.limits().head, ConnectionTable::Late::head);  // pipelined: its bytes are here
            }
            const std::optional<HeadParse> parse = co_await readHead(input, buffer, headStarted);
            deadline.cancel();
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
    g_socket_shutdown(g_socket_connection_get_socket(socket.get()), TRUE, TRUE, nullptr);
}

}  // namespace brevina
