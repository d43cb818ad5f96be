#include "app/http/connection_writer.h"

#include <coroutine>
#include <utility>

#include "app/http/socket_wait.h"

namespace brevina {

namespace {

// The largest write that is copied into one piece (see send).
constexpr std::size_t mergeLimit = 32 * 1024;

}  // namespace

// Writes go straight to the TLS stream without blocking, as much as the
// socket takes at once; only when it is full does the writer wait for room.
// A small answer is thus written within the call that sends it, with no loop
// turn, and a large one takes a loop turn per socket buffer rather than per
// TLS record.
struct ConnectionWriter::State {
    explicit State(TlsServerStream& stream) : stream(stream) {}

    TlsServerStream& stream;
    // The pieces of the write in flight, kept until it completes.
    std::string head;
    BytesPtr body;
    std::string tail;
    struct Piece {
        const char* data;
        std::size_t size;
    };
    Piece vectors[3] = {};
    std::size_t first = 0;  // the first vector not yet written whole
    std::size_t count = 0;
    SocketWait room;  // while the socket is full
    bool busy = false;
    bool failed = false;
    std::coroutine_handle<> waiter;

    // Writes on until done, failed, or the socket is full (then waits for room).
    void writeOn() {
        while (first < count) {
            std::size_t written = 0;
            const TlsServerStream::Write result = stream.writeSome(vectors[first].data, vectors[first].size, written);
            if (result == TlsServerStream::Write::wait) {
                waitForRoom();
                return;
            }
            if (result == TlsServerStream::Write::failed) {
                failed = true;
                break;
            }
            advance(written);
        }
        finished();
    }

    void advance(std::size_t written) {
        vectors[first].data += written;
        vectors[first].size -= written;
        if (vectors[first].size == 0) ++first;
    }

    void waitForRoom() {
        room.start(stream.fd(), stream.writeWaitsFor(), [](void* self) { static_cast<State*>(self)->writeOn(); },
                   this);
    }

    void finished() {
        busy = false;
        body.reset();
        if (auto next = std::exchange(waiter, nullptr)) next.resume();
    }
};

// Suspends until the write in flight completes.
struct ConnectionWriter::WriteDone {
    State* state;
    bool await_ready() const noexcept { return !state->busy; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { state->waiter = waiter; }
    void await_resume() const noexcept {}
    // A waiter destroyed while suspended (its connection is being torn down)
    // must not be resumed later.
    ~WriteDone() { state->waiter = nullptr; }
};

ConnectionWriter::ConnectionWriter(TlsServerStream& stream) : m_state(std::make_unique<State>(stream)) {}

ConnectionWriter::~ConnectionWriter() = default;

bool ConnectionWriter::failed() const { return m_state->failed; }

Task<bool> ConnectionWriter::drain() {
    while (m_state->busy) co_await WriteDone{m_state.get()};
    co_return !m_state->failed;
}

Task<bool> ConnectionWriter::send(std::string head, BytesPtr body, std::string tail) {
    if (!co_await drain()) co_return false;
    State& state = *m_state;
    state.head = std::move(head);
    state.body = std::move(body);
    state.tail = std::move(tail);
    // The TLS layer sends each piece as records of its own, a send or two
    // each: a small answer is copied into one piece, which halves its system
    // calls.
    const std::size_t bodySize = state.body ? g_bytes_get_size(state.body.get()) : 0;
    if (state.head.size() + bodySize + state.tail.size() <= mergeLimit && (bodySize > 0 || !state.tail.empty())) {
        if (bodySize > 0) {
            const auto* bytes = static_cast<const char*>(g_bytes_get_data(state.body.get(), nullptr));
            state.head.append(bytes, bodySize);
        }
        state.head += state.tail;
        state.body.reset();
        state.tail.clear();
    }
    state.first = 0;
    state.count = 0;
    if (!state.head.empty()) state.vectors[state.count++] = {state.head.data(), state.head.size()};
    if (state.body) {
        gsize size = 0;
        const void* data = g_bytes_get_data(state.body.get(), &size);
        if (size > 0) state.vectors[state.count++] = {static_cast<const char*>(data), size};
    }
    if (!state.tail.empty()) state.vectors[state.count++] = {state.tail.data(), state.tail.size()};
    state.busy = true;
    state.writeOn();
    co_return !state.failed;
}

}  // namespace brevina
