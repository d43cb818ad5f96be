/*
 * Polls the condition between non-blocking turns of the default GLib context, sleeping a
 * millisecond when idle; false means the limit passed.
 */
#include "tests/support/run_loop.h"

namespace brevina::test {

bool runLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

}  // namespace brevina::test
