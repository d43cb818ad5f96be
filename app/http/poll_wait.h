// PollWait: one wait for a pollable stream to become readable or writable,
// on the thread's own loop, that ends when it fires or when it is destroyed.
#pragma once

#include <gio/gio.h>

namespace brevina {

class PollWait {
public:
    PollWait() = default;
    ~PollWait() { cancel(); }
    PollWait(const PollWait&) = delete;
    PollWait& operator=(const PollWait&) = delete;

    // Calls `ready(data)` once, from the thread-default context, when `source`
    // (a pollable stream's source, taken over) fires. A wait in progress is
    // cancelled first.
    void start(GSource* source, void (*ready)(void* data), void* data) {
        cancel();
        m_source = source;
        m_ready = ready;
        m_data = data;
        g_source_set_callback(source, G_SOURCE_FUNC(&PollWait::onReady), this, nullptr);
        g_source_attach(source, g_main_context_get_thread_default());
    }

    void cancel() {
        if (!m_source) return;
        g_source_destroy(m_source);
        g_source_unref(m_source);
        m_source = nullptr;
    }

private:
    static gboolean onReady(GObject*, gpointer self) {
        auto* wait = static_cast<PollWait*>(self);
        wait->cancel();
        wait->m_ready(wait->m_data);  // last: it may destroy the wait
        return G_SOURCE_REMOVE;
    }

    GSource* m_source = nullptr;
    void (*m_ready)(void*) = nullptr;
    void* m_data = nullptr;
};

}  // namespace brevina
