// LoopThread: a thread with a GLib loop of its own.
//
// The thread's own GMainContext is its thread-default context, so whatever
// it starts (sockets, GIO operations, tasks and their callbacks) runs there
// and never waits on the application's loop, nor makes it wait.
#pragma once

#include <glib.h>

#include <functional>
#include <thread>

namespace brevina {

// Queues `callback` on `context` (null: the default one) as an idle source
// of default priority and returns its id there. Never runs it on the calling
// thread, as g_main_context_invoke may when the context happens to be free.
guint queueOnContext(GMainContext* context, GSourceFunc callback, gpointer data, GDestroyNotify destroy);

class LoopThread {
public:
    explicit LoopThread(const char* name);
    // Stops the loop (without a tear-down step) when still running.
    ~LoopThread();
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    // Starts the thread, runs `setUp` there and waits for it; then the
    // thread's loop runs. An error of `setUp` ends the thread and is rethrown
    // here. Blocks the caller for as long as `setUp` takes.
    void start(std::function<void()> setUp);

    // Runs `tearDown` on the thread, ends its loop and waits for the thread.
    // Does nothing when the thread is not running.
    void stop(std::function<void()> tearDown = {});

    // Queues `work` on the thread's loop.
    void post(std::function<void()> work);

    bool isRunning() const { return m_thread.joinable(); }

private:
    const char* m_name;
    GMainContext* m_context;
    GMainLoop* m_loop;
    std::thread m_thread;
};

}  // namespace brevina
