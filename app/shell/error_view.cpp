/*
 * Builds a centred card of badge, heading, message and button once, in the constructor; after that
 * show() only rewrites the message and switches the button between its idle and its waiting look.
 * A click goes through onClicked() to the callback given at construction. The click itself does
 * not change the look: the owner calls show() with `retrying` set. The child pointers are borrowed
 * from the widget tree under m_root.
 */
#include "app/shell/error_view.h"

#include "app/shell/shell_messages.h"
#include "app/shell/shell_screen_badge.h"

namespace brevina {

ErrorView::ErrorView(std::function<void()> retry) : m_retry(std::move(retry)) {
    GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // A new widget's reference is floating; sinking it turns it into a real one for m_root to
    // hold, so the tree survives being taken out of its parent.
    m_root = adoptGObject(GTK_WIDGET(g_object_ref_sink(root)));
    gtk_widget_add_css_class(root, "error-view");
    gtk_widget_set_hexpand(root, TRUE);
    gtk_widget_set_vexpand(root, TRUE);

    // The card is what a screen reader announces when the view appears: an
    // alert named by its heading and described by the message.
    GtkWidget* column = GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_VERTICAL, "spacing", 12,
                                                "accessible-role", GTK_ACCESSIBLE_ROLE_ALERT, nullptr));
    gtk_widget_add_css_class(column, "error-card");
    gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
    gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
    gtk_widget_set_vexpand(column, TRUE);
    gtk_box_append(GTK_BOX(root), column);

    GtkWidget* badge = createBadge(BadgeSymbol::error, 72);
    gtk_widget_add_css_class(badge, "error-badge");
    gtk_box_append(GTK_BOX(column), badge);

    GtkWidget* heading = GTK_WIDGET(
        g_object_new(GTK_TYPE_LABEL, "label", tr(title), "accessible-role", GTK_ACCESSIBLE_ROLE_HEADING, nullptr));
    gtk_widget_add_css_class(heading, "error-title");
    gtk_accessible_update_property(GTK_ACCESSIBLE(heading), GTK_ACCESSIBLE_PROPERTY_LABEL, tr(title),
                                   GTK_ACCESSIBLE_PROPERTY_LEVEL, 1, -1);
    gtk_box_append(GTK_BOX(column), heading);

    m_message = gtk_label_new(tr(defaultMessage));
    gtk_widget_add_css_class(m_message, "error-message");
    gtk_label_set_justify(GTK_LABEL(m_message), GTK_JUSTIFY_CENTER);
    gtk_label_set_wrap(GTK_LABEL(m_message), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(m_message), 60);
    gtk_label_set_selectable(GTK_LABEL(m_message), TRUE);
    gtk_box_append(GTK_BOX(column), m_message);
    m_alert = column;
    // Each relation's list of widgets ends with its own nullptr, and -1 ends the list of
    // relations.
    gtk_accessible_update_relation(GTK_ACCESSIBLE(column), GTK_ACCESSIBLE_RELATION_LABELLED_BY, heading, nullptr,
                                   GTK_ACCESSIBLE_RELATION_DESCRIBED_BY, m_message, nullptr, -1);

    m_button = gtk_button_new();
    gtk_widget_add_css_class(m_button, "retry-button");
    gtk_widget_set_halign(m_button, GTK_ALIGN_CENTER);
    GtkWidget* buttonContent = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    m_buttonIcon = createBadge(BadgeSymbol::refresh, 16);
    gtk_box_append(GTK_BOX(buttonContent), m_buttonIcon);
    m_spinner = gtk_spinner_new();
    // Icon and spinner share the place before the label; show() keeps exactly one of them visible.
    gtk_widget_set_visible(m_spinner, FALSE);
    gtk_box_append(GTK_BOX(buttonContent), m_spinner);
    gtk_box_append(GTK_BOX(buttonContent), gtk_label_new(tr(retryLabel)));
    gtk_button_set_child(GTK_BUTTON(m_button), buttonContent);
    // The label sits in a box with the icon, from which GTK computes no name.
    gtk_accessible_update_property(GTK_ACCESSIBLE(m_button), GTK_ACCESSIBLE_PROPERTY_LABEL, tr(retryLabel), -1);
    // The handler holds a bare `this`, which is why the destructor has to disconnect it.
    g_signal_connect(m_button, "clicked", G_CALLBACK(onClicked), this);
    gtk_box_append(GTK_BOX(column), m_button);
}

ErrorView::~ErrorView() {
    // m_root is released only after this body, so the button is still valid here. Another holder
    // of a reference could keep it alive longer, and a click must then not reach the destroyed
    // view.
    g_signal_handlers_disconnect_by_data(m_button, this);
    GtkWidget* parent = gtk_widget_get_parent(m_root.get());
    // The overlay holds its own reference, so dropping m_root alone would leave the card on
    // screen.
    if (parent && GTK_IS_OVERLAY(parent)) gtk_overlay_remove_overlay(GTK_OVERLAY(parent), m_root.get());
}

void ErrorView::show(const std::optional<std::string>& message, bool retrying) {
    // Only an absent message selects the default; an empty string is passed through
    // shellMessage::shown() like any other.
    const std::string text = message ? shellMessage::shown(*message) : tr(defaultMessage);
    gtk_label_set_text(GTK_LABEL(m_message), text.c_str());
    gtk_accessible_update_property(GTK_ACCESSIBLE(m_message), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
    // The card carries the text as its own description too, so it has to change together with the
    // label.
    gtk_accessible_update_property(GTK_ACCESSIBLE(m_alert), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, text.c_str(), -1);
    gtk_accessible_update_state(GTK_ACCESSIBLE(m_button), GTK_ACCESSIBLE_STATE_BUSY, retrying, -1);
    // An insensitive button emits no "clicked", so a second retry cannot be started from it while
    // one is running.
    gtk_widget_set_sensitive(m_button, !retrying);
    gtk_widget_set_visible(m_buttonIcon, !retrying);
    gtk_widget_set_visible(m_spinner, retrying);
    gtk_spinner_set_spinning(GTK_SPINNER(m_spinner), retrying);
}

void ErrorView::focusRetry() {
    if (gtk_widget_get_sensitive(m_button)) gtk_widget_grab_focus(m_button);
}

std::string ErrorView::messageText() const { return gtk_label_get_text(GTK_LABEL(m_message)); }

void ErrorView::onClicked(GtkButton*, gpointer data) {
    auto* self = static_cast<ErrorView*>(data);
    // The callback may replace this view; keep the function alive for the call.
    auto retry = self->m_retry;
    // With an empty callback a click does nothing. After the call `self` may be gone, so nothing
    // may use it from here on.
    if (retry) retry();
}

}  // namespace brevina
