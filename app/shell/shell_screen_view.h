// ShellScreenView: draws a ShellScreen's state as a stack of up to three
// layers, bottom to top: the web view, the loading overlay, the error view.
// It mounts the screen (which starts the boot), tells it when the first frame
// has been drawn (the web view is created one frame later), and turns the back
// mouse button and Alt+Left into back requests for the page. The keyboard
// focus goes to "Try Again" when the error view appears and into the web view
// when the page shows. Owned and used on the GTK main thread.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "app/runtime/gobject_ptr.h"
#include "app/runtime/observable.h"
#include "app/shell/error_view.h"
#include "app/shell/loading_overlay.h"
#include "app/shell/shell_screen.h"
#include "app/webview/webkit_surface.h"

namespace brevina {

class ShellScreenView {
public:
    explicit ShellScreenView(ShellScreen& screen);
    ~ShellScreenView();
    ShellScreenView(const ShellScreenView&) = delete;
    ShellScreenView& operator=(const ShellScreenView&) = delete;

    GtkWidget* widget() const { return m_root.get(); }

    // For tests: the layers currently shown.
    WebKitSurface* webView() const { return m_surface.get(); }
    LoadingOverlay* overlay() const { return m_overlay.get(); }
    ErrorView* errorView() const { return m_errorView.get(); }

private:
    void render(const ShellState& state);
    void showWebView(bool shown);
    void watchFirstFrame();
    static void onAfterPaint(GdkFrameClock* clock, gpointer data);

    ShellScreen& m_screen;
    GObjectPtr<GtkWidget> m_root;
    std::shared_ptr<WebKitSurface> m_surface;
    std::unique_ptr<LoadingOverlay> m_overlay;
    std::unique_ptr<ErrorView> m_errorView;
    Subscription m_subscription;
    GObjectPtr<GdkFrameClock> m_frameClock;
    gulong m_afterPaint = 0;
    gulong m_realize = 0;
    bool m_errorRetrying = false;  // the error view's button was waiting
    bool m_pageFocused = false;    // the page has shown and had the focus given
};

}  // namespace brevina
