/*
 * Supplies one shared windowless default, created on first use, whose inset query raises instead
 * of returning zeros.
 */
#include "app/platform/window_controls.h"

#include <stdexcept>

namespace brevina::platform {

WindowControls& WindowControls::platformDefault() {
    static NoWindowControls none;
    return none;
}

SafeAreaInsets NoWindowControls::safeAreaInsets() const {
    throw std::runtime_error("No view to read the safe-area insets from");
}

}  // namespace brevina::platform
