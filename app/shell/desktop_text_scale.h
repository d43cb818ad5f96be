// The desktop's text scaling as a factor (1 at GTK's usual 96 dpi font
// resolution, 1.5 for "large text"), and a web view's zoom that follows it,
// so that the course grows with the shell's own text. Main thread only.
#pragma once

#include <gtk/gtk.h>

namespace brevina {

double desktopTextScale();
// Sets `webView`'s (a WebKitWebView) zoom to the factor now and whenever GTK's
// font resolution changes, for as long as the view lives.
void followDesktopTextScale(GtkWidget* webView);

}  // namespace brevina
