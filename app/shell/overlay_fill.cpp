/*
 * Registers a GtkWidget subclass whose one field of its own, an alpha, multiplies the CSS colour's
 * alpha at each draw. setOverlayFillAlpha() stores a new value and queues a draw; GTK then calls
 * snapshot(), which appends one rectangle the size of the widget.
 */
#include "app/shell/overlay_fill.h"

namespace brevina {

namespace {

struct OverlayFillWidget {
    // Must stay the first field: GObject and the casts below treat a pointer to the instance as a
    // pointer to its parent.
    GtkWidget parent;
    double alpha;
};

struct OverlayFillWidgetClass {
    GtkWidgetClass parent;
};

G_DEFINE_TYPE(OverlayFillWidget, overlay_fill_widget, GTK_TYPE_WIDGET)

void overlay_fill_widget_init(OverlayFillWidget* self) { self->alpha = 1; }

void snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
    const auto* self = reinterpret_cast<OverlayFillWidget*>(widget);
    GdkRGBA color;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_style_context_get_color(gtk_widget_get_style_context(widget), &color);
    G_GNUC_END_IGNORE_DEPRECATIONS
    color.alpha *= static_cast<float>(self->alpha);
    // A CSS alpha of 0.5 with a fill alpha of 0.5 paints at 0.25; at 0 nothing is appended.
    if (color.alpha <= 0) return;
    const graphene_rect_t bounds =
        GRAPHENE_RECT_INIT(0, 0, static_cast<float>(gtk_widget_get_width(widget)),
                           static_cast<float>(gtk_widget_get_height(widget)));
    gtk_snapshot_append_color(snapshot, &color, &bounds);
}

void overlay_fill_widget_class_init(OverlayFillWidgetClass* type) {
    GTK_WIDGET_CLASS(type)->snapshot = snapshot;
}

}  // namespace

GtkWidget* createOverlayFill() {
    GtkWidget* fill = GTK_WIDGET(
        g_object_new(overlay_fill_widget_get_type(), "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
    gtk_widget_set_hexpand(fill, TRUE);
    gtk_widget_set_vexpand(fill, TRUE);
    return fill;
}

void setOverlayFillAlpha(GtkWidget* fill, double alpha) {
    auto* self = reinterpret_cast<OverlayFillWidget*>(fill);
    if (self->alpha == alpha) return;
    self->alpha = alpha;
    gtk_widget_queue_draw(fill);
}

}  // namespace brevina
