/*
 * Draws a symbol, on a pale disc or alone, with cairo in a GtkDrawingArea. createBadge() stores
 * the symbol and a scale function in a Badge, which GTK passes to draw() at each redraw; draw()
 * sets origin, scale and colour, then drawSymbol() adds the shape. Nothing here queues a redraw
 * when the scale's value changes, so whoever animates it has to.
 */
#include "app/shell/shell_screen_badge.h"

#include <cmath>
#include <numbers>

namespace brevina {

namespace {

struct Badge {
    BadgeSymbol symbol;
    // Asked at each draw; empty means full size. Whatever it captures must stay valid while the
    // widget can still draw.
    std::function<double()> scale;
};

// Expects the origin at the centre and the colour already set; y grows downwards. With r = 10 the
// check runs from (-4.2, 0.2) to (-1.2, 3.2) and up to (4.5, -2.8).
void drawSymbol(cairo_t* cr, BadgeSymbol symbol, double r) {
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    switch (symbol) {
        case BadgeSymbol::check:
            cairo_set_line_width(cr, r * 0.16);
            cairo_move_to(cr, -r * 0.42, r * 0.02);
            cairo_line_to(cr, -r * 0.12, r * 0.32);
            cairo_line_to(cr, r * 0.45, -r * 0.28);
            cairo_stroke(cr);
            break;
        case BadgeSymbol::error:
            cairo_set_line_width(cr, r * 0.16);
            cairo_move_to(cr, 0, -r * 0.45);
            cairo_line_to(cr, 0, r * 0.12);
            cairo_stroke(cr);
            // The stroke emptied the path, so no line joins the bar to this dot.
            cairo_arc(cr, 0, r * 0.42, r * 0.1, 0, 2 * std::numbers::pi);
            cairo_fill(cr);
            break;
        case BadgeSymbol::refresh: {
            cairo_set_line_width(cr, r * 0.2);
            // From -63 to 243 degrees, an arc of 306 that leaves a gap of 54 at the top.
            const double a0 = -std::numbers::pi * 0.35, a1 = std::numbers::pi * 1.35;
            cairo_arc(cr, 0, 0, r * 0.62, a0, a1);
            cairo_stroke(cr);
            // Arrow head at the start of the arc.
            const double hx = r * 0.62 * std::cos(a0), hy = r * 0.62 * std::sin(a0);
            cairo_move_to(cr, hx + r * 0.42, hy - r * 0.05);
            cairo_line_to(cr, hx - r * 0.02, hy + r * 0.38);
            cairo_line_to(cr, hx - r * 0.12, hy - r * 0.32);
            cairo_close_path(cr);
            cairo_fill(cr);
            break;
        }
    }
}

void draw(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer data) {
    const auto* badge = static_cast<const Badge*>(data);
    const double scale = badge->scale ? badge->scale() : 1.0;
    // A scale of 0 can't be inverted and would put the cairo context into an error state.
    if (scale <= 0) return;
    GdkRGBA color;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_style_context_get_color(gtk_widget_get_style_context(GTK_WIDGET(area)), &color);
    G_GNUC_END_IGNORE_DEPRECATIONS
    const double r = std::min(width, height) / 2.0;
    // Moving the origin before scaling makes the badge grow from its centre instead of its corner.
    cairo_translate(cr, width / 2.0, height / 2.0);
    cairo_scale(cr, scale, scale);

    const bool plain = badge->symbol == BadgeSymbol::refresh;  // the button icon has no disc
    if (!plain) {
        cairo_set_source_rgba(cr, color.red, color.green, color.blue, 0.14 * color.alpha);
        cairo_arc(cr, 0, 0, r, 0, 2 * std::numbers::pi);
        cairo_fill(cr);
    }
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    // In a 40 pixel badge the disc's radius is 20 and the symbol's 11, which leaves a margin;
    // without a disc the symbol uses all 20.
    drawSymbol(cr, badge->symbol, plain ? r : r * 0.55);
}

}  // namespace

GtkWidget* createBadge(BadgeSymbol symbol, int size, std::function<double()> scale) {
    // Pure decoration: the text next to it says the same, so assistive
    // technologies skip it.
    GtkWidget* area = GTK_WIDGET(
        g_object_new(GTK_TYPE_DRAWING_AREA, "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(area), size);
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(area), size);
    gtk_widget_set_halign(area, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(area, "badge");
    auto* badge = new Badge{symbol, std::move(scale)};
    // The drawing area takes over the Badge and deletes it through the last argument when the draw
    // function is replaced or the widget goes.
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), draw, badge,
                                   [](gpointer data) { delete static_cast<Badge*>(data); });
    return area;
}

}  // namespace brevina
