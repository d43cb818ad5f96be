/*
 * Joins the screen's logic to GTK: the constructor themes the display, builds the view on
 * m_screen, makes it the window's child and installs the actions. User commands then flow from the
 * actions into the screen, while each state change flows back through m_stateWatch into the
 * actions' enabled flags and state text. When the window goes, a weak reference callback unmounts
 * the screen.
 */
#include "app/shell/shell_screen_app.h"

#include "app/locale/translation.h"
#include "app/shell/shell_screen_theme.h"

#include <string>

namespace brevina {

namespace {
// Doesn't own the object; a later show() replaces it.
ShellApp* currentApp = nullptr;
}

ShellApp& ShellApp::show(GtkWindow* window, std::unique_ptr<ShellServices> services) {
    auto* app = new ShellApp(window, std::move(services));
    currentApp = app;
    return *app;
}

ShellApp* ShellApp::current() { return currentApp; }

ShellApp::ShellApp(GtkWindow* window, std::unique_ptr<ShellServices> services)
    : m_window(window), m_screen(std::move(services)) {
    installShellTheme(gtk_widget_get_display(GTK_WIDGET(window)));
    // The screens mirror when their texts are in a right-to-left language;
    // GTK's own guess comes from its catalogue, which may name another language.
    gtk_widget_set_default_direction(translationsRightToLeft() ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
    gtk_widget_add_css_class(GTK_WIDGET(window), "shell-window");
    m_view = std::make_unique<ShellScreenView>(m_screen);
    gtk_window_set_child(window, m_view->widget());
    installActions();
    // Runs the callback when the window is disposed of, by which time the window pointer must no
    // longer be used.
    g_object_weak_ref(G_OBJECT(window), onWindowDestroyed, this);
}

ShellApp::~ShellApp() {
    // The observer uses the actions through `this`, so it has to end before they are released.
    m_stateWatch.reset();
    if (GtkApplication* application = m_window ? gtk_window_get_application(m_window) : nullptr) {
        g_action_map_remove_action(G_ACTION_MAP(application), "retry");
        g_action_map_remove_action(G_ACTION_MAP(application), "back");
        g_action_map_remove_action(G_ACTION_MAP(application), "shell-state");
    }
    // These are the references from creation; the application's action map holds its own, dropped
    // by the removals above.
    if (m_retryAction) g_object_unref(m_retryAction);
    if (m_backAction) g_object_unref(m_backAction);
    if (m_stateAction) g_object_unref(m_stateAction);
    // A newer ShellApp may have taken the place, and then its pointer must stay.
    if (currentApp == this) currentApp = nullptr;
}

void ShellApp::installActions() {
    m_retryAction = g_simple_action_new("retry", nullptr);
    g_signal_connect(m_retryAction, "activate",
                     G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                         auto* self = static_cast<ShellApp*>(data);
                         // The phase is checked at activation as well, and retry() itself ignores
                         // a call while an earlier one is still reloading.
                         if (self->m_screen.current().phase == ShellPhase::error) self->m_screen.retry();
                     }),
                     this);
    m_backAction = g_simple_action_new("back", nullptr);
    g_signal_connect(m_backAction, "activate",
                     G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                         static_cast<ShellApp*>(data)->m_screen.webViewHost().backRequested();
                     }),
                     this);
    m_stateAction = g_simple_action_new_stateful("shell-state", nullptr, g_variant_new_string(""));
    // Disabling blocks activation only; g_simple_action_set_state() still works, so the text keeps
    // following the screen.
    g_simple_action_set_enabled(m_stateAction, FALSE);
    // Both suffixes can appear together: a ready page still under its overlay in the running phase
    // gives "running+overlay+ready".
    auto follow = [this](const ShellState& state) {
        g_simple_action_set_enabled(m_retryAction, state.phase == ShellPhase::error && !state.retrying);
        std::string text = phaseName(state.phase);
        if (state.showsOverlay()) text += "+overlay";
        if (state.ready) text += "+ready";
        g_simple_action_set_state(m_stateAction, g_variant_new_string(text.c_str()));
    };
    // Called once by hand, since a new action starts enabled and the state text starts empty;
    // without this, both could be wrong until the next change.
    follow(m_screen.current());
    m_stateWatch = m_screen.state().observe(follow);

    // The window may not belong to an application yet (tests); the actions
    // are then only reachable through this object.
    GtkApplication* application = gtk_window_get_application(m_window);
    // The actions go to the application the window has at this moment, so the window should join
    // it before show() is called.
    if (!application) return;
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(m_retryAction));
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(m_backAction));
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(m_stateAction));
}

void ShellApp::onWindowDestroyed(gpointer data, GObject*) {
    auto* self = static_cast<ShellApp*>(data);
    self->m_screen.unmount();
    // The window is gone: nothing of the screen is shown any more.
    self->m_window = nullptr;
}

}  // namespace brevina
