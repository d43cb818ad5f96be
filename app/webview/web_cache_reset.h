// Empties the web view's memory and disk caches (WebKit's default network
// session, which the shell's web view uses), so that the next page load takes
// every file from its server. The shell does this before it loads an SDK
// bundle that is not the one whose files the web view loaded last: the local
// server marks SDK files cacheable for a day, and bundles of one SDK share
// their file names.
//
// Runs on the application's main context (WebKit's thread).
#pragma once

#include "app/runtime/task.h"

namespace brevina {

// Raises when WebKit reports a failure.
[[nodiscard]] Task<void> clearWebViewCaches();

}  // namespace brevina
