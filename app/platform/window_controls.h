// WindowControls: what the bridge may do to the main window. The host program
// installs the real one with its window; until then there is no window.
#pragma once

#include "app/platform/replaceable.h"

namespace brevina::platform {

// Insets of the view's safe area in logical pixels.
struct SafeAreaInsets {
    double top = 0;
    double bottom = 0;
    double left = 0;
    double right = 0;
};

enum class FullScreen { enter, leave };

class WindowControls : public Replaceable<WindowControls> {
public:
    virtual ~WindowControls() = default;
    virtual void setFullScreen(FullScreen state) = 0;
    // Raises when there is no view.
    virtual SafeAreaInsets safeAreaInsets() const = 0;

    static WindowControls& platformDefault();
};

// No window: full-screen requests do nothing and there are no insets to read.
class NoWindowControls final : public WindowControls {
public:
    void setFullScreen(FullScreen) override {}
    SafeAreaInsets safeAreaInsets() const override;
};

}  // namespace brevina::platform
