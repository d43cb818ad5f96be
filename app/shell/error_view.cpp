#include "app/shell/error_view.h"

#include "app/shell/shell_screen_badge.h"

namespace brevina {

ErrorView::ErrorView(std::function<void()> retry) : m_retry(std::move(retry)) {
    GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    m_root = adoptGObject(GTK_WIDGET(g_object_ref_sink(root)));
    gtk_widget_add_css_class(root, "error-view");
    gtk_widget_set_hexpand(root, TRUE);
    gtk_widget_set_vexpand(root, TRUE);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_add_css_class(column, "error-card");
    gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
    gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
    gtk_widget_set_vexpand(column, TRUE);
    gtk_box_append(GTK_BOX(root), column);

    GtkWidget* badge = createBadge(BadgeSymbol::error, 72);
    gtk_widget_add_css_class(badge, "error-badge");
    gtk_box_append(GTK_BOX(column), badge);

    GtkWidget* heading = gtk_label_new(title);
    gtk_widget_add_css_class(heading, "error-title");
    gtk_box_append(GTK_BOX(column), heading);

    m_message = gtk_label_new(defaultMessage);
    gtk_widget_add_css_class(m_message, "error-message");
    gtk_label_set_justify(GTK_LABEL(m_message), GTK_JUSTIFY_CENTER);
    gtk_label_set_wrap(GTK_LABEL(m_message), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(m_message), 60);
    gtk_label_set_selectable(GTK_LABEL(m_message), TRUE);
    gtk_box_append(GTK_BOX(column), m_message);

    m_button = gtk_button_new();
    gtk_widget_add_css_class(m_button, "retry-button");
    gtk_widget_set_halign(m_button, GTK_ALIGN_CENTER);
    GtkWidget* buttonContent = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    m_buttonIcon = createBadge(BadgeSymbol::refresh, 16);
    gtk_box_append(GTK_BOX(buttonContent), m_buttonIcon);
    m_spinner = gtk_spinner_new();
    gtk_widget_set_visible(m_spinner, FALSE);
    gtk_box_append(GTK_BOX(buttonContent), m_spinner);
    gtk_box_append(GTK_BOX(buttonContent), gtk_label_new("Try Again"));
    gtk_button_set_child(GTK_BUTTON(m_button), buttonContent);
    g_signal_connect(m_button, "clicked", G_CALLBACK(onClicked), this);
    gtk_box_append(GTK_BOX(column), m_button);
}

ErrorView::~ErrorView() {
    g_signal_handlers_disconnect_by_data(m_button, this);
    GtkWidget* parent = gtk_widget_get_parent(m_root.get());
    if (parent && GTK_IS_OVERLAY(parent)) gtk_overlay_remove_overlay(GTK_OVERLAY(parent), m_root.get());
}

void ErrorView::show(const std::optional<std::string>& message, bool retrying) {
    gtk_label_set_text(GTK_LABEL(m_message), message.value_or(defaultMessage).c_str());
    gtk_widget_set_sensitive(m_button, !retrying);
    gtk_widget_set_visible(m_buttonIcon, !retrying);
    gtk_widget_set_visible(m_spinner, retrying);
    gtk_spinner_set_spinning(GTK_SPINNER(m_spinner), retrying);
}

std::string ErrorView::messageText() const { return gtk_label_get_text(GTK_LABEL(m_message)); }

void ErrorView::onClicked(GtkButton*, gpointer data) {
    auto* self = static_cast<ErrorView*>(data);
    // The callback may replace this view; keep the function alive for the call.
    auto retry = self->m_retry;
    if (retry) retry();
}

}  // namespace brevina
