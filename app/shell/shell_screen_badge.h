// A round badge with a drawn symbol (check mark, error mark, refresh arrow),
// in the widget's CSS colour, optionally scaled by a function read at each draw.
// Decoration only: hidden from assistive technologies.
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace brevina {

enum class BadgeSymbol { check, error, refresh };

// A new floating GtkDrawingArea of `size` pixels square. `scale` (0..1.x) is
// read at every draw; the badge is drawn at full size without it.
GtkWidget* createBadge(BadgeSymbol symbol, int size, std::function<double()> scale = {});

}  // namespace brevina
