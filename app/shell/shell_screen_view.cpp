/*
 * Keeps the widget tree in step with the screen's state: a state change runs one render function,
 * which creates, updates or drops the layers. Input and frame events go the other way, as calls on
 * the screen or its web view host. The web view is the overlay's main child and the other layers
 * sit above it. The screen is held by reference, also by the gesture and shortcut handlers, and
 * must outlive the view.
 */
#include "app/shell/shell_screen_view.h"

#include "app/locale/preferred_languages.h"
#include "app/shell/desktop_text_scale.h"

namespace brevina {

namespace {

// The mouse's back button (8) is a back request.
void onBackButton(GtkGestureClick* gesture, int, double, double, gpointer data) {
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
    static_cast<ShellScreen*>(data)->webViewHost().backRequested();
}

gboolean onBackShortcut(GtkWidget*, GVariant*, gpointer data) {
    static_cast<ShellScreen*>(data)->webViewHost().backRequested();
    return TRUE;
}

}  // namespace

ShellScreenView::ShellScreenView(ShellScreen& screen) : m_screen(screen) {
    GtkWidget* root = gtk_overlay_new();
    m_root = adoptGObject(GTK_WIDGET(g_object_ref_sink(root)));
    gtk_widget_add_css_class(root, "shell-screen");
    gtk_widget_set_hexpand(root, TRUE);
    gtk_widget_set_vexpand(root, TRUE);

    GtkGesture* back = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(back), 8);
    // The capture phase runs from the root down, so the press is seen here before the web view
    // gets it.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(back), GTK_PHASE_CAPTURE);
    g_signal_connect(back, "pressed", G_CALLBACK(onBackButton), &m_screen);
    gtk_widget_add_controller(root, GTK_EVENT_CONTROLLER(back));

    GtkEventController* shortcuts = gtk_shortcut_controller_new();
    // Managed scope hands the shortcut to the nearest shortcut manager above, such as the window,
    // so it works wherever in it the focus is.
    gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(shortcuts), GTK_SHORTCUT_SCOPE_MANAGED);
    gtk_event_controller_set_propagation_phase(shortcuts, GTK_PHASE_CAPTURE);
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(shortcuts),
        gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Left, GDK_ALT_MASK),
                         gtk_callback_action_new(onBackShortcut, &m_screen, nullptr)));
    gtk_widget_add_controller(root, shortcuts);

    // Observe and draw first, mount last: the boot may change the state at once, and render must
    // already be listening.
    m_subscription = m_screen.state().observe([this](const ShellState& state) { render(state); });
    render(m_screen.current());
    watchFirstFrame();
    m_screen.mount();
}

ShellScreenView::~ShellScreenView() {
    // Ended first, so that no state change renders into a view being taken down.
    m_subscription.reset();
    if (m_afterPaint) g_signal_handler_disconnect(m_frameClock.get(), m_afterPaint);
    if (m_realize) g_signal_handler_disconnect(m_root.get(), m_realize);
    m_overlay.reset();
    m_errorView.reset();
    showWebView(false);
}

// "The web view is created one frame after the first": the first frame shows
// the loading overlay alone.
void ShellScreenView::watchFirstFrame() {
    // A widget has a frame clock only once it is realized, hence the wait for "realize" below when
    // it is not.
    auto connect = [](GtkWidget* widget, gpointer data) {
        auto* self = static_cast<ShellScreenView*>(data);
        if (self->m_afterPaint) return;
        GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
        if (!clock) return;
        self->m_frameClock = retainGObject(clock);
        self->m_afterPaint = g_signal_connect(clock, "after-paint", G_CALLBACK(onAfterPaint), self);
    };
    if (gtk_widget_get_realized(m_root.get())) connect(m_root.get(), this);
    else m_realize = g_signal_connect(m_root.get(), "realize", G_CALLBACK(+connect), this);
}

void ShellScreenView::onAfterPaint(GdkFrameClock* clock, gpointer data) {
    auto* self = static_cast<ShellScreenView*>(data);
    // Disconnected before the screen is told, so one connection reports one frame only.
    g_signal_handler_disconnect(clock, self->m_afterPaint);
    self->m_afterPaint = 0;
    self->m_frameClock = {};
    self->m_screen.firstFrameDrawn();
}

void ShellScreenView::render(const ShellState& state) {
    // Done first, because the focus step at the end reads the m_surface it leaves behind.
    showWebView(state.showsWebView());

    if (state.showsOverlay()) {
        // A new launch while the previous overlay is still exiting shows a fresh overlay.
        if (m_overlay && m_overlay->exiting() && !state.ready) m_overlay.reset();
        if (!m_overlay) {
            m_overlay = std::make_unique<LoadingOverlay>(state.ready, [this] { m_screen.overlayFinished(); });
            gtk_overlay_add_overlay(GTK_OVERLAY(m_root.get()), m_overlay->widget());
        } else {
            m_overlay->setReady(state.ready);
        }
    } else {
        m_overlay.reset();
    }

    if (state.showsErrorView()) {
        // "Try Again" takes the keyboard focus when the view appears and again
        // when a retry that ended in an error gives the button back.
        const bool focusRetry = !m_errorView || (m_errorRetrying && !state.retrying);
        if (!m_errorView) {
            m_errorView = std::make_unique<ErrorView>([this] { m_screen.retry(); });
            gtk_overlay_add_overlay(GTK_OVERLAY(m_root.get()), m_errorView->widget());
        }
        m_errorView->show(state.errorMessage, state.retrying);
        m_errorRetrying = state.retrying;
        if (focusRetry) m_errorView->focusRetry();
    } else {
        m_errorView.reset();
    }

    // Once the page shows (the overlay gone), the keyboard focus moves into
    // the web view, so that Tab reaches the course.
    const bool pageShown = m_surface && !state.showsOverlay() && !state.showsErrorView();
    // Only the change to shown grabs the focus; later renders leave it where the user moved it.
    if (pageShown && !m_pageFocused) gtk_widget_grab_focus(m_surface->widget());
    m_pageFocused = pageShown;
}

void ShellScreenView::showWebView(bool shown) {
    if (shown == bool(m_surface)) return;
    if (shown) {
        auto& services = m_screen.services();
        followLocaleInWebContent();
        m_surface = WebKitSurface::create(m_screen.webViewHost(), [&services] { return services.serverCertificate(); });
        gtk_overlay_set_child(GTK_OVERLAY(m_root.get()), m_surface->widget());
        followDesktopTextScale(m_surface->widget());
        // Done last, because attaching loads a URL kept from an earlier launch at once.
        m_screen.webViewHost().attach(m_surface);
        return;
    }
    // The host lets go before the surface is shut down, so it sends nothing to a closed page. The
    // local pointer keeps the surface alive until shutdown returns.
    m_screen.webViewHost().detach();
    auto surface = std::move(m_surface);
    gtk_overlay_set_child(GTK_OVERLAY(m_root.get()), nullptr);
    surface->shutdown();
}

}  // namespace brevina
