// The shell's theme: its CSS on a blue seed colour, in a light and a dark
// palette. Dark follows, in this order: BREVINA_COLOR_SCHEME ("dark" or
// "light"), the desktop's colour-scheme preference from the settings portal
// (followed live), and GTK's gtk-application-prefer-dark-theme setting.
#pragma once

#include <gdk/gdk.h>

namespace brevina {

// Installs the theme on `display` once; later calls do nothing.
void installShellTheme(GdkDisplay* display);

}  // namespace brevina
