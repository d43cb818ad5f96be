// ShellApp: the application's root view. It themes the display, puts the
// shell screen into the main window as its only content, and offers the
// screen's two user commands as application actions: "app.retry" (the error
// view's "Try Again"; enabled only while the error view shows) and "app.back"
// (a back request for the page). A third, "app.shell-state", cannot be
// activated: its string state tells what the screen shows, e.g.
// "running+overlay" or "running+ready" (phase, "+overlay" while the loading
// overlay is up, "+ready" once the page is ready), for accessibility tools and
// end-to-end tests. Other processes reach them over D-Bus (org.gtk.Actions on
// /com/brevina/LmsApp).
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "app/shell/shell_screen.h"
#include "app/shell/shell_screen_services.h"
#include "app/shell/shell_screen_view.h"

namespace brevina {

class ShellApp {
public:
    // Shows the root view in `window`; lives until the window is destroyed.
    static ShellApp& show(GtkWindow* window, std::unique_ptr<ShellServices> services);
    // The root view shown last, if any.
    static ShellApp* current();

    ShellScreen& screen() { return m_screen; }
    ShellScreenView& view() { return *m_view; }

    ~ShellApp();

private:
    ShellApp(GtkWindow* window, std::unique_ptr<ShellServices> services);
    void installActions();
    static void onWindowDestroyed(gpointer data, GObject*);

    GtkWindow* m_window;
    ShellScreen m_screen;
    std::unique_ptr<ShellScreenView> m_view;
    GSimpleAction* m_retryAction = nullptr;
    GSimpleAction* m_backAction = nullptr;
    GSimpleAction* m_stateAction = nullptr;
    Subscription m_stateWatch;
};

}  // namespace brevina
