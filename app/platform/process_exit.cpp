/*
 * Ends the process through _exit, which skips atexit handlers, static destructors and the flushing
 * of stdio buffers.
 */
#include "app/platform/process_exit.h"

#include <unistd.h>

namespace brevina::platform {

ProcessExit& ProcessExit::platformDefault() {
    static ImmediateProcessExit immediate;
    return immediate;
}

void ImmediateProcessExit::exitNow(int status) {
    _exit(status);
}

}  // namespace brevina::platform
