// The main window: one per process, maximised once at launch; closing it ends
// the application. It is also the window that the bridge's full-screen
// requests act on.
#pragma once

#include <gtk/gtk.h>

#include "app/platform/window_controls.h"

namespace brevina::host {

GtkWindow* createMainWindow(GtkApplication* application);

class MainWindowControls final : public platform::WindowControls {
public:
    explicit MainWindowControls(GtkWindow* window) : m_window(window) {}
    void setFullScreen(platform::FullScreen state) override;
    platform::SafeAreaInsets safeAreaInsets() const override;

private:
    GtkWindow* m_window;
};

}  // namespace brevina::host
