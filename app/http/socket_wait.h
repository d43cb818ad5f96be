// SocketWait: one wait for a socket to become readable or writable (or to
// fail, or be shut down), on the loop of the thread that starts it (its
// thread-default context). It ends when it fires or when it is destroyed.
// SocketReady is the same wait as an awaitable. ReadableWatch waits for
// reading again and again on one socket.
#pragma once

#include <glib-unix.h>

#include <coroutine>
#include <utility>

namespace brevina {

class SocketWait {
public:
    SocketWait() = default;
    ~SocketWait() { cancel(); }
    SocketWait(const SocketWait&) = delete;
    SocketWait& operator=(const SocketWait&) = delete;

    // Calls `ready(data)` once when `fd` meets `condition` (G_IO_IN or
    // G_IO_OUT; a hang-up or an error counts as met). A wait in progress is
    // cancelled first.
    void start(int fd, GIOCondition condition, void (*ready)(void* data), void* data) {
        cancel();
        m_ready = ready;
        m_data = data;
        m_source = g_unix_fd_source_new(fd, static_cast<GIOCondition>(condition | G_IO_HUP | G_IO_ERR));
        g_source_set_callback(m_source, G_SOURCE_FUNC(&SocketWait::onReady), this, nullptr);
        g_source_attach(m_source, g_main_context_get_thread_default());
    }

    void cancel() {
        if (!m_source) return;
        g_source_destroy(m_source);
        g_source_unref(m_source);
        m_source = nullptr;
    }

private:
    static gboolean onReady(int, GIOCondition, gpointer self) {
        auto* wait = static_cast<SocketWait*>(self);
        wait->cancel();
        wait->m_ready(wait->m_data);  // last: it may destroy the wait
        return G_SOURCE_REMOVE;
    }

    GSource* m_source = nullptr;
    void (*m_ready)(void*) = nullptr;
    void* m_data = nullptr;
};

// co_await SocketReady{fd, G_IO_IN}: suspends until the wait fires. A
// coroutine destroyed while suspended stops waiting.
struct SocketReady {
    int fd;
    GIOCondition condition;
    SocketWait wait{};

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
        wait.start(fd, condition, [](void* handle) { std::coroutine_handle<>::from_address(handle).resume(); },
                   waiter.address());
    }
    void await_resume() const noexcept {}
};

// ReadableWatch: the waits of one socket for something to read, all on one
// source for the socket's whole life. GLib wakes its loop whenever a poll
// record is added or removed, which a wait made and dropped per request
// (SocketWait) costs every time; this source stays, and its poll record
// changes only when it fires with nobody waiting (it is parked until the
// next wait). Belongs to the thread that makes it; the first wait attaches
// it to that thread's default context.
class ReadableWatch {
public:
    explicit ReadableWatch(int fd) : m_fd(fd) {}
    ~ReadableWatch() {
        if (!m_source) return;
        g_source_destroy(m_source);
        g_source_unref(m_source);
    }
    ReadableWatch(const ReadableWatch&) = delete;
    ReadableWatch& operator=(const ReadableWatch&) = delete;

    // co_await watch.readable(): suspends until the socket is readable (or
    // has failed or been shut down). One waiter at a time; a coroutine
    // destroyed while suspended stops waiting.
    class Readable {
    public:
        explicit Readable(ReadableWatch& watch) : m_watch(watch) {}
        ~Readable() {
            if (m_watch.m_waiter == m_waiter) m_watch.m_waiter = nullptr;
        }
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) {
            m_waiter = waiter;
            m_watch.wait(waiter);
        }
        void await_resume() const noexcept {}

    private:
        ReadableWatch& m_watch;
        std::coroutine_handle<> m_waiter;
    };
    Readable readable() { return Readable(*this); }

private:
    static constexpr auto watched = static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR);

    struct Source {
        GSource base;
        ReadableWatch* watch;
    };

    void wait(std::coroutine_handle<> waiter) {
        m_waiter = waiter;
        if (!m_source) {
            static GSourceFuncs funcs = {nullptr, nullptr, &ReadableWatch::dispatch, nullptr, nullptr, nullptr};
            m_source = g_source_new(&funcs, sizeof(Source));
            reinterpret_cast<Source*>(m_source)->watch = this;
            m_tag = g_source_add_unix_fd(m_source, m_fd, watched);
            g_source_attach(m_source, g_main_context_get_thread_default());
        } else if (m_parked) {
            g_source_modify_unix_fd(m_source, m_tag, watched);
            m_parked = false;
        }
    }

    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
        ReadableWatch* self = reinterpret_cast<Source*>(source)->watch;
        if (auto waiter = std::exchange(self->m_waiter, nullptr)) {
            waiter.resume();  // last: it may destroy the watch
        } else {
            // Readable with nobody waiting (a request sent ahead, say): poll
            // no more until someone waits, else the loop would spin.
            g_source_modify_unix_fd(source, self->m_tag, static_cast<GIOCondition>(0));
            self->m_parked = true;
        }
        return G_SOURCE_CONTINUE;
    }

    int m_fd;
    GSource* m_source = nullptr;
    gpointer m_tag = nullptr;
    bool m_parked = false;
    std::coroutine_handle<> m_waiter;
};

}  // namespace brevina
