// AsyncScope: owner of work started without waiting for it.
//
// `spawn` starts a task at once and keeps it in the scope until it finishes.
// An error that escapes the task is handed to the scope's error reporter (by
// default a log line). Destroying the scope destroys every task still pending,
// which cancels what they wait on, so no coroutine outlives its owner.
#pragma once

#include <coroutine>
#include <functional>
#include <string>
#include <unordered_set>

#include "app/runtime/task.h"

namespace brevina {

class AsyncScope {
public:
    using ErrorReporter = std::function<void(const std::string& label, std::exception_ptr)>;

    AsyncScope();
    explicit AsyncScope(ErrorReporter reporter);
    AsyncScope(const AsyncScope&) = delete;
    AsyncScope& operator=(const AsyncScope&) = delete;
    ~AsyncScope();

    // Starts `task` now; `label` names it in the log line of an escaping error.
    void spawn(Task<void> task, std::string label = "task");

    std::size_t pendingCount() const { return m_pending.size(); }

private:
    struct Detached;
    friend struct Detached;
    static Detached run(AsyncScope* scope, Task<void> task, std::string label);

    ErrorReporter m_reporter;
    std::unordered_set<void*> m_pending;
};

// Starts `task` in the process-wide scope: for work that lives as long as the process.
void spawn(Task<void> task, std::string label = "task");

}  // namespace brevina
