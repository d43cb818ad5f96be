// The system UI and platform actions: orientations, system UI mode and overlay
// style, safe-area insets, haptics, opening URLs, the review prompt, keeping
// the display awake and ending the application.
//
// On this desktop, orientations, overlay style and haptics are accepted
// without visible effect; the immersive system UI modes make the main window
// full-screen and `edgeToEdge` leaves full-screen; the review prompt is not
// available.
#pragma once

#include <vector>

#include "app/bridge/action_table.h"
#include "app/runtime/task.h"

namespace brevina {

[[nodiscard]] Task<ActionReply> handleSetPreferredOrientations(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleSetSystemUiMode(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleSetSystemUiOverlayStyle(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleGetSafeAreaInsets(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleHapticFeedback(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleLaunchUrl(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleRequestInAppReview(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleEnableWakelock(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleDisableWakelock(BridgeDispatcher& dispatcher, ActionInput input);
// Replies at once and ends the process with the requested code after the
// requested delay, clamped to 0..60 s. Lets payload errors through.
[[nodiscard]] Task<ActionReply> handleExitApp(BridgeDispatcher& dispatcher, ActionInput input);

std::vector<ActionRow> systemUiActionRows();

}  // namespace brevina
