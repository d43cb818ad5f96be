// SocketWait: one wait for a socket to become readable or writable (or to
// fail, or be shut down), on the loop of the thread that starts it (its
// thread-default context). It ends when it fires or when it is destroyed.
// SocketReady is the same wait as an awaitable.
#pragma once

#include <glib-unix.h>

#include <coroutine>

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

}  // namespace brevina
