// The application library's entry: the start sequence.
//
//   1. CryptoService.init       (awaited)
//   2. LogFileSink.init         (awaited), then the renderer choice made
//      before the window (renderer_choice.h) is logged
//   3. the root view on screen  (showRootView, synchronous)
//   4. LocalStorageService.init (awaited)
//   5. FileServer.start, AppVariant.load, GlobalStateService.init: started in
//      this order without waiting on any one, then joined.
//
// Failures of 1, 2, 4 and of the file server's start leave the entry as an
// exception (after 5 has joined, for the file server).
#pragma once

#include <functional>

#include <gtk/gtk.h>

#include "app/runtime/task.h"

namespace brevina {

[[nodiscard]] Task<void> appMain(std::function<void()> showRootView);

// The entry with the application's root view (ShellApp) shown in `window`.
[[nodiscard]] Task<void> appMain(GtkWindow* window);

}  // namespace brevina
