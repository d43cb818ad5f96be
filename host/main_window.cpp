#include "host/main_window.h"

#include <stdexcept>

namespace brevina::host {

GtkWindow* createMainWindow(GtkApplication* application) {
    GtkWidget* window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(window), "Brevina");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_window_set_icon_name(GTK_WINDOW(window), "com.brevina.LmsApp");
    // The desktop's zoom: fill the usable area of the screen, once.
    gtk_window_maximize(GTK_WINDOW(window));
    return GTK_WINDOW(window);
}

void MainWindowControls::setFullScreen(platform::FullScreen state) {
    if (state == platform::FullScreen::enter) gtk_window_fullscreen(m_window);
    else gtk_window_unfullscreen(m_window);
}

platform::SafeAreaInsets MainWindowControls::safeAreaInsets() const {
    // A desktop window has no notches or system bars inside it.
    if (!gtk_widget_get_realized(GTK_WIDGET(m_window))) throw std::runtime_error("the window is not shown yet");
    return {};
}

}  // namespace brevina::host
