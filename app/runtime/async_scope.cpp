/*
 * Runs tasks that no caller awaits and keeps track of their frames. spawn() calls the coroutine
 * run(), which starts at once, enters its own frame address in m_pending and awaits the task. At
 * the end the frame removes that address and destroys itself; frames still listed when the scope
 * goes are destroyed by its destructor. A frame therefore has one destroyer, and m_pending decides
 * which.
 */
#include "app/runtime/async_scope.h"

#include <exception>
#include <vector>

#include "app/logging/logger.h"

namespace brevina {

// A self-destroying coroutine that removes itself from its scope when it ends.
struct AsyncScope::Detached {
    struct promise_type {
        AsyncScope* scope = nullptr;
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() const noexcept { return {}; }
        auto final_suspend() noexcept {
            struct Final {
                bool await_ready() const noexcept { return false; }
                void await_suspend(std::coroutine_handle<promise_type> self) const noexcept {
                    // The address goes first, so the scope's destructor cannot destroy this frame
                    // a second time.
                    if (auto* scope = self.promise().scope) scope->m_pending.erase(self.address());
                    self.destroy();
                }
                void await_resume() const noexcept {}
            };
            return Final{};
        }
        void return_void() const noexcept {}
        // Reached when the reporter itself throws; the error is dropped and the frame still ends
        // normally.
        void unhandled_exception() const noexcept {}
    };
};

namespace {

// A coroutine gets at its own handle through an awaiter, so this one records the address and lets
// the coroutine run on.
struct RegisterWith {
    AsyncScope* scope;
    std::unordered_set<void*>* pending;
    bool await_ready() const noexcept { return false; }
    template <typename P>
    bool await_suspend(std::coroutine_handle<P> self) const noexcept {
        self.promise().scope = scope;
        pending->insert(self.address());
        return false;  // carry on at once
    }
    void await_resume() const noexcept {}
};

void logEscapedError(const std::string& label, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        Logger::error(LogTag::app, "Unhandled error in " + label, e.what());
    } catch (...) {
        Logger::error(LogTag::app, "Unhandled error in " + label, "unknown error");
    }
}

}  // namespace

AsyncScope::AsyncScope() : m_reporter(logEscapedError) {}
AsyncScope::AsyncScope(ErrorReporter reporter) : m_reporter(std::move(reporter)) {}

AsyncScope::~AsyncScope() {
    std::vector<void*> pending(m_pending.begin(), m_pending.end());
    // Emptied before the frames go, so code run by their destructors sees no stale addresses and
    // cannot disturb the loop.
    m_pending.clear();
    for (void* address : pending) std::coroutine_handle<>::from_address(address).destroy();
}

// The task moves into this frame, so destroying the frame destroys the task too.
AsyncScope::Detached AsyncScope::run(AsyncScope* scope, Task<void> task, std::string label) {
    co_await RegisterWith{scope, &scope->m_pending};
    try {
        co_await std::move(task);
    } catch (...) {
        // The scope may only report while it is alive; it is, since it would
        // have destroyed this frame otherwise.
        if (scope->m_reporter) scope->m_reporter(label, std::current_exception());
    }
}

void AsyncScope::spawn(Task<void> task, std::string label) { run(this, std::move(task), std::move(label)); }

void spawn(Task<void> task, std::string label) {
    static auto* processScope = new AsyncScope();  // lives until exit, never destroyed
    processScope->spawn(std::move(task), std::move(label));
}

}  // namespace brevina
