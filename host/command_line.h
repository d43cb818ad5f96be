// The program's command line. GApplication parses it in the process that was
// started, before any window or display connection:
//   --version       prints the version and the build number, exits 0
//   --support-dir   prints the application support directory, exits 0
//   --help          GLib's option help, with the settings read from the environment
// When none of these ends the process, it checks for a display and, without
// one, prints one line and exits 1 instead of letting the toolkit abort.
#pragma once

#include <gtk/gtk.h>

namespace brevina::host {

void installCommandLine(GtkApplication* application);

}  // namespace brevina::host
