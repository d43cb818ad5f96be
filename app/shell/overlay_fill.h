// OverlayFill: a widget that paints its whole area in its CSS colour
// ("color"), at an alpha the code sets. The loading overlay fades out with it:
// one colour rectangle blended over the page per frame, where the overlay's
// own opacity would make GTK draw the whole overlay off screen first and then
// blend that in, every frame, over the whole window. A plain surface, it is
// hidden from assistive technologies.
#pragma once

#include <gtk/gtk.h>

namespace brevina {

GtkWidget* createOverlayFill();
// 0 (clear) .. 1 (the colour as it is); redraws only when it changes.
void setOverlayFillAlpha(GtkWidget* fill, double alpha);

}  // namespace brevina
