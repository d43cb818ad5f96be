#include "app/http/connection_writer.h"

#include <coroutine>
#include <utility>

#include "app/runtime/gobject_ptr.h"

namespace brevina {

namespace {

// The largest write that is copied into one piece (see send).
constexpr std::size_t mergeLimit = 32 * 1024;

}  // namespace

struct ConnectionWriter::State {
    GObjectPtr<GOutputStream> stream;
    GObjectPtr<GCancellable> cancellable{adoptGObject(g_cancellable_new())};
    // The pieces of the write in flight, kept until it completes.
    std::string head;
    BytesPtr body;
    std::string tail;
    GOutputVector vectors[3] = {};
    bool busy = false;
    bool failed = false;
    bool abandoned = false;
    std::coroutine_handle<> waiter;
};

// Suspends until the write in flight completes.
struct ConnectionWriter::WriteDone {
    State* state;
    bool await_ready() const noexcept { return !state->busy; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { state->waiter = waiter; }
    void await_resume() const noexcept {}
    // A waiter destroyed while suspended (its connection is being torn down)
    // must not be resumed by the late completion.
    ~WriteDone() { state->waiter = nullptr; }
};

ConnectionWriter::ConnectionWriter(GOutputStream* stream) : m_state(std::make_shared<State>()) {
    m_state->stream = retainGObject(stream);
}

ConnectionWriter::~ConnectionWriter() {
    m_state->abandoned = true;
    if (m_state->busy) g_cancellable_cancel(m_state->cancellable.get());
}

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
    // GIO's TLS layer sends each piece of a vectored write as records of its
    // own, a send or two each: a small answer is copied into one piece, which
    // halves its system calls.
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
    std::size_t count = 0;
    if (!state.head.empty()) state.vectors[count++] = {state.head.data(), state.head.size()};
    if (state.body) {
        gsize size = 0;
        const void* data = g_bytes_get_data(state.body.get(), &size);
        if (size > 0) state.vectors[count++] = {data, size};
    }
    if (!state.tail.empty()) state.vectors[count++] = {state.tail.data(), state.tail.size()};
    if (count == 0) co_return true;
    state.busy = true;
    g_output_stream_writev_all_async(state.stream.get(), state.vectors, count, G_PRIORITY_DEFAULT,
                                     state.cancellable.get(), &ConnectionWriter::onWritten,
                                     new std::shared_ptr<State>(m_state));
    co_return true;
}

void ConnectionWriter::onWritten(GObject* source, GAsyncResult* result, gpointer data) {
    auto* holder = static_cast<std::shared_ptr<State>*>(data);
    std::shared_ptr<State> state = std::move(*holder);
    delete holder;
    GError* error = nullptr;
    if (!g_output_stream_writev_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error)) {
        state->failed = true;
        g_error_free(error);
    }
    state->busy = false;
    state->body.reset();
    if (state->abandoned) return;
    if (auto waiter = std::exchange(state->waiter, nullptr)) waiter.resume();
}

}  // namespace brevina
