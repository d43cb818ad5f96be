/*
 * Runs a GLib main loop on a thread of its own and feeds it closures from other threads. start()
 * returns once the set-up step has succeeded or failed, post() turns each closure into a source on
 * the loop's context, and stop() sends its quit the same way before it joins.
 */
#include "app/runtime/loop_thread.h"

#include <pthread.h>

#include <exception>
#include <future>
#include <utility>

#include "app/logging/thread_handoff.h"

namespace brevina {

LoopThread::LoopThread(const char* name)
    : m_name(name), m_context(g_main_context_new()), m_loop(g_main_loop_new(m_context, FALSE)) {}

LoopThread::~LoopThread() {
    stop();
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
}

void LoopThread::start(std::function<void()> setUp) {
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    m_thread = std::thread([this, &ready, setUp = std::move(setUp)] {
        pthread_setname_np(pthread_self(), m_name);
        g_main_context_push_thread_default(m_context);
        try {
            setUp();
        } catch (...) {
            g_main_context_pop_thread_default(m_context);
            ready.set_exception(std::current_exception());
            return;
        }
        ready.set_value();
        g_main_loop_run(m_loop);
        g_main_context_pop_thread_default(m_context);
    });
    try {
        started.get();
    } catch (...) {
        // Joining leaves m_thread not joinable, so isRunning() is false and start() can be tried
        // again.
        m_thread.join();
        throw;
    }
}

guint queueOnContext(GMainContext* context, GSourceFunc callback, gpointer data, GDestroyNotify destroy) {
    GSource* source = g_idle_source_new();
    // Idle sources start out at a lower priority, at which a busy loop could hold posted work
    // back.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, callback, data, destroy);
    const guint id = g_source_attach(source, context);
    g_source_unref(source);
    return id;
}

void LoopThread::post(std::function<void()> work) {
    // Freed by the destroy notify below, which GLib calls when the source goes, whether or not it
    // ran.
    auto* queued = new std::function<void()>(std::move(work));
    handOff(queued);
    queueOnContext(
        m_context,
        [](gpointer data) -> gboolean {
            takeOver(data);
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        queued, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void LoopThread::stop(std::function<void()> tearDown) {
    if (!m_thread.joinable()) return;
    // The quit has to come from inside the loop: one made before g_main_loop_run would be lost and
    // the join would never end. Work posted earlier has the same priority and runs first.
    post([this, tearDown = std::move(tearDown)] {
        if (tearDown) tearDown();
        g_main_loop_quit(m_loop);
    });
    m_thread.join();
}

}  // namespace brevina
