#include "app/shell/loading_overlay.h"

#include <string>

#include "app/shell/overlay_fill.h"
#include "app/shell/shell_screen_badge.h"

namespace brevina {

namespace {

// The fade's new opacity at most every 50 ms (20 per second) where every one
// costs the cairo renderer a redraw of the whole window, page included; GTK's
// OpenGL renderer redraws on every frame.
constexpr Millis softwareFadeStep{50};

}  // namespace

LoadingOverlay::LoadingOverlay(bool ready, std::function<void()> finished)
    : m_model([this] { showModel(); }, std::move(finished)) {
    GtkWidget* root = gtk_overlay_new();
    m_root = adoptGObject(GTK_WIDGET(g_object_ref_sink(root)));
    gtk_widget_add_css_class(root, "loading-overlay");
    gtk_widget_set_hexpand(root, TRUE);
    gtk_widget_set_vexpand(root, TRUE);
    // The opaque surface under the content; it fades out on its own.
    m_fill = createOverlayFill();
    gtk_widget_add_css_class(m_fill, "loading-overlay-fill");
    gtk_overlay_set_child(GTK_OVERLAY(root), m_fill);

    m_content = gtk_stack_new();
    gtk_widget_add_css_class(m_content, "loading-content");
    gtk_stack_set_transition_type(GTK_STACK(m_content), GTK_STACK_TRANSITION_TYPE_CROSSFADE);
    gtk_stack_set_transition_duration(GTK_STACK(m_content), 200);
    gtk_widget_set_valign(m_content, GTK_ALIGN_CENTER);
    gtk_widget_set_halign(m_content, GTK_ALIGN_CENTER);
    gtk_overlay_add_overlay(GTK_OVERLAY(root), m_content);

    // Loading: bar and message.
    GtkWidget* loading = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
    gtk_widget_set_size_request(loading, 260, -1);
    m_progress = gtk_progress_bar_new();
    gtk_widget_add_css_class(m_progress, "loading-progress");
    gtk_accessible_update_property(GTK_ACCESSIBLE(m_progress), GTK_ACCESSIBLE_PROPERTY_LABEL, tr(progressLabel), -1);
    gtk_box_append(GTK_BOX(loading), m_progress);
    m_messages = gtk_stack_new();
    gtk_stack_set_transition_type(GTK_STACK(m_messages), GTK_STACK_TRANSITION_TYPE_CROSSFADE);
    gtk_stack_set_transition_duration(GTK_STACK(m_messages),
                                      static_cast<guint>(LoadingOverlayModel::crossFadeDuration.count()));
    for (int i = 0; i < 2; ++i) {
        m_messageLabels[i] = gtk_label_new(nullptr);
        gtk_widget_add_css_class(m_messageLabels[i], "loading-message");
        gtk_stack_add_named(GTK_STACK(m_messages), m_messageLabels[i], i == 0 ? "a" : "b");
    }
    gtk_box_append(GTK_BOX(loading), m_messages);
    gtk_stack_add_named(GTK_STACK(m_content), loading, "loading");

    // Ready: badge and text.
    GtkWidget* readyBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
    m_badge = createBadge(BadgeSymbol::check, 72, [this] { return animated() ? m_model.badgeScale() : 1.0; });
    gtk_widget_add_css_class(m_badge, "ready-badge");
    gtk_box_append(GTK_BOX(readyBox), m_badge);
    GtkWidget* readyLabel = gtk_label_new(tr(readyText));
    gtk_widget_add_css_class(readyLabel, "ready-label");
    gtk_box_append(GTK_BOX(readyBox), readyLabel);
    gtk_stack_add_named(GTK_STACK(m_content), readyBox, "ready");
    m_pages[0] = loading;
    m_pages[1] = readyBox;
    exposeOnly(m_pages, loading);

    showMessage(0);
    m_tick = gtk_widget_add_tick_callback(root, onTick, this, nullptr);
    m_model.start(ready);
    showModel();
}

LoadingOverlay::~LoadingOverlay() {
    if (m_tick) gtk_widget_remove_tick_callback(m_root.get(), m_tick);
    GtkWidget* parent = gtk_widget_get_parent(m_root.get());
    if (parent && GTK_IS_OVERLAY(parent)) gtk_overlay_remove_overlay(GTK_OVERLAY(parent), m_root.get());
}

void LoadingOverlay::showModel() {
    if (m_model.exiting()) {
        gtk_stack_set_visible_child_name(GTK_STACK(m_content), "ready");
        exposeOnly(m_pages, m_pages[1]);
        return;
    }
    if (m_model.messageIndex() != m_shownMessage) {
        m_shownMessage = m_model.messageIndex();
        showMessage(1 - m_visibleLabel);
        gtk_stack_set_visible_child(GTK_STACK(m_messages), m_messageLabels[m_visibleLabel]);
    }
}

// The message goes to its label and, as the bar's value text, to screen
// readers, which read it with the bar's value.
void LoadingOverlay::showMessage(int label) {
    m_visibleLabel = label;
    const std::string message = shownMessage();
    gtk_label_set_text(GTK_LABEL(m_messageLabels[label]), message.c_str());
    exposeOnly(m_messageLabels, m_messageLabels[label]);
    announceMessage();
}

// A stack keeps its hidden pages in the accessible tree: all but the one
// shown are marked hidden there, so a screen reader reads what is on screen.
void LoadingOverlay::exposeOnly(GtkWidget* const (&pair)[2], GtkWidget* shown) {
    for (GtkWidget* widget : pair)
        gtk_accessible_update_state(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_STATE_HIDDEN, widget != shown, -1);
}

// Setting the bar's fraction clears its value text: it is set again after.
void LoadingOverlay::announceMessage() {
    const std::string message = shownMessage();
    gtk_accessible_update_property(GTK_ACCESSIBLE(m_progress), GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT, message.c_str(),
                                   -1);
}

std::string LoadingOverlay::shownMessage() const { return tr(std::string(m_model.message()).c_str()); }

bool LoadingOverlay::animated() const {
    gboolean enabled = TRUE;
    g_object_get(gtk_widget_get_settings(m_root.get()), "gtk-enable-animations", &enabled, nullptr);
    return enabled;
}

// Once the exit begins: the fill covers the whole window, so each of the
// fade's opacities redraws all of it (the web view's pixels under the fill
// too). With the cairo renderer that is the most expensive frame there is, on
// the UI thread that also answers the page's first bridge calls: the fade
// takes fewer steps there, and the frames reuse the same upload memory.
void LoadingOverlay::prepareFade() {
    m_fadePrepared = true;
    GtkNative* native = gtk_widget_get_native(m_root.get());
    GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
    if (!renderer || !GSK_IS_CAIRO_RENDERER(renderer)) return;
    m_model.setFadeStep(softwareFadeStep);
    m_uploadPool = std::make_unique<FrameUploadPoolHold>(m_root.get());
}

// Runs on every frame while the overlay is up, but changes a widget only when
// what it shows changes: the bar when its filled width moves by a whole pixel,
// the badge while it grows, the opacity while the overlay fades (on every
// frame, or in steps with the cairo renderer). GTK then redraws just those
// widgets (with the cairo renderer, just their pixels), and a frame where
// nothing changed costs no layout, drawing or accessibility update.
gboolean LoadingOverlay::onTick(GtkWidget*, GdkFrameClock*, gpointer data) {
    auto* self = static_cast<LoadingOverlay*>(data);
    if (!self->m_model.exiting()) {
        const double fraction = self->m_model.progressFraction();
        const int filled = static_cast<int>(fraction * gtk_widget_get_width(self->m_progress));
        if (filled != self->m_filledPixels) {
            self->m_filledPixels = filled;
            gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(self->m_progress), fraction);
            self->announceMessage();
        }
        return G_SOURCE_CONTINUE;
    }
    if (!self->m_fadePrepared) self->prepareFade();
    // The fade: the surface's alpha and the (small) content's opacity, rather
    // than the opacity of the whole overlay, which GTK would compose off
    // screen at the window's size on every frame. Both ignore an unchanged value.
    // With animations off (the desktop's reduced motion) the overlay stays
    // as it is until the exit ends, then goes at once.
    const bool animated = self->animated();
    const double opacity = animated ? self->m_model.opacity() : 1.0;
    setOverlayFillAlpha(self->m_fill, opacity);
    gtk_widget_set_opacity(self->m_content, opacity);
    const double scale = animated ? self->m_model.badgeScale() : 1.0;
    if (scale != self->m_badgeScale) {
        self->m_badgeScale = scale;
        gtk_widget_queue_draw(self->m_badge);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace brevina
