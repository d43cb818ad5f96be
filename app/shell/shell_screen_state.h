// The state of the shell screen: its phase and the flags that decide which of
// its three layers (web view, loading overlay, error view) are shown.
#pragma once

#include <optional>
#include <string>

namespace brevina {

enum class ShellPhase {
    loadingConfig,    // waiting for the global configuration (initial)
    downloadingSdks,  // the SDK manager is fetching the SDK to show
    running,          // an SDK page has been handed to the web view
    error,            // the error view is shown
};

struct ShellState {
    ShellPhase phase = ShellPhase::loadingConfig;
    std::optional<std::string> errorMessage;
    bool ready = false;             // the page has sent READY
    bool overlayDismissed = false;  // the overlay finished its exit animation
    bool webViewAllowed = false;    // the first frame has been drawn
    bool retrying = false;          // "Try Again" is reloading the configuration

    // Which layers the screen shows for this state.
    bool showsWebView() const { return phase != ShellPhase::error && webViewAllowed; }
    bool showsOverlay() const { return phase != ShellPhase::error && !overlayDismissed; }
    bool showsErrorView() const { return phase == ShellPhase::error; }

    bool operator==(const ShellState&) const = default;
};

const char* phaseName(ShellPhase phase);

}  // namespace brevina
