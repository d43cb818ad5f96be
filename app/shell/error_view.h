// ErrorView: "Something went wrong", the message, and "Try Again". To
// assistive technologies the card is an alert named by the heading and
// described by the message, the button is named "Try Again", the drawn marks
// are hidden. Owned and used on the GTK main thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "app/locale/translation.h"
#include "app/runtime/gobject_ptr.h"

namespace brevina {

class ErrorView {
public:
    // The English texts; the view shows them in the locale's language.
    static constexpr const char* title = trNoop("Something went wrong");
    static constexpr const char* defaultMessage = trNoop("Please check your connection and try again.");
    static constexpr const char* retryLabel = trNoop("Try Again");

    explicit ErrorView(std::function<void()> retry);
    ~ErrorView();
    ErrorView(const ErrorView&) = delete;
    ErrorView& operator=(const ErrorView&) = delete;

    GtkWidget* widget() const { return m_root.get(); }
    // The message (absent: the default one), given in English and shown
    // translated; while retrying the button waits.
    void show(const std::optional<std::string>& message, bool retrying);
    std::string messageText() const;  // as shown
    // Keyboard focus to "Try Again" (Enter then retries); nothing while it waits.
    void focusRetry();
    GtkWidget* retryButton() const { return m_button; }
    GtkWidget* alert() const { return m_alert; }

private:
    static void onClicked(GtkButton*, gpointer data);

    std::function<void()> m_retry;
    GObjectPtr<GtkWidget> m_root;
    GtkWidget* m_alert = nullptr;    // the card: role alert
    GtkWidget* m_message = nullptr;
    GtkWidget* m_button = nullptr;
    GtkWidget* m_buttonIcon = nullptr;
    GtkWidget* m_spinner = nullptr;
};

}  // namespace brevina
