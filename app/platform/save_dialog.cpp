/*
 * Asks the user for a save path with GTK's native file chooser, as a coroutine. The coroutine
 * builds the chooser, hands it to an awaiter and suspends; the "response" signal stores the chosen
 * path in the awaiter and resumes it. Cancelling, or choosing a file without a local path, gives
 * an absent result.
 */
#include "app/platform/save_dialog.h"

#include <gtk/gtk.h>

#include <coroutine>
#include <stdexcept>

#include "app/runtime/gobject_ptr.h"

namespace brevina::platform {

namespace {

GtkWindow* activeWindow() {
    GApplication* application = g_application_get_default();
    // The default application may be a plain GApplication, which has no windows. The chooser then
    // opens without a parent.
    if (!application || !GTK_IS_APPLICATION(application)) return nullptr;
    return gtk_application_get_active_window(GTK_APPLICATION(application));
}

// Shows a native file chooser and resumes the awaiting coroutine with its
// answer. Destroying the awaiter while the chooser is open closes the chooser.
class [[nodiscard]] ChooserAnswer {
public:
    explicit ChooserAnswer(GObjectPtr<GtkFileChooserNative> chooser) : m_chooser(std::move(chooser)) {}
    ChooserAnswer(const ChooserAnswer&) = delete;
    ChooserAnswer& operator=(const ChooserAnswer&) = delete;
    ~ChooserAnswer() {
        // m_handler is nonzero only between suspension and the response, so this covers a
        // coroutine dropped while waiting. The signal would otherwise call into a destroyed
        // awaiter.
        if (m_handler) g_signal_handler_disconnect(m_chooser.get(), m_handler);
        if (m_shown && !m_answered) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(m_chooser.get()));
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
        m_waiter = waiter;
        // Connected before the dialog is shown, so that no response can be missed.
        m_handler = g_signal_connect(m_chooser.get(), "response", G_CALLBACK(&ChooserAnswer::onResponse), this);
        m_shown = true;
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(m_chooser.get()));
    }
    std::optional<std::filesystem::path> await_resume() { return std::move(m_path); }

private:
    static void onResponse(GtkNativeDialog* dialog, int response, gpointer data) {
        auto* self = static_cast<ChooserAnswer*>(data);
        self->m_answered = true;
        // Clearing m_handler as it is disconnected keeps the destructor from disconnecting it a
        // second time.
        g_signal_handler_disconnect(dialog, std::exchange(self->m_handler, 0));
        if (response == GTK_RESPONSE_ACCEPT) {
            // The chooser returns a reference that the caller owns, so it is adopted without
            // adding another.
            GObjectPtr<GFile> file = adoptGObject(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
            if (file) {
                // The path is null for a file that has no local path, and m_path then stays
                // absent.
                if (char* path = g_file_get_path(file.get())) {
                    self->m_path = std::filesystem::path(path);
                    g_free(path);
                }
            }
        }
        // Must come last: the resumed coroutine may run to its end and destroy this awaiter, so
        // self must not be touched afterwards.
        self->m_waiter.resume();
    }

    // Holds a reference for as long as the dialog is in use, since GTK does not keep a native
    // dialog alive by itself.
    GObjectPtr<GtkFileChooserNative> m_chooser;
    std::coroutine_handle<> m_waiter;
    gulong m_handler = 0;
    bool m_shown = false;
    bool m_answered = false;
    std::optional<std::filesystem::path> m_path;
};

}  // namespace

SaveDialog& SaveDialog::platformDefault() {
    static GtkSaveDialog dialog;
    return dialog;
}

Task<std::optional<std::filesystem::path>> GtkSaveDialog::chooseSavePath(std::string title, std::string defaultName) {
    // Tested before any widget is made, because GTK objects need an initialised library.
    if (!gtk_is_initialized()) throw std::runtime_error("No display to show the save dialog on");
    auto chooser = adoptGObject(gtk_file_chooser_native_new(title.c_str(), activeWindow(), GTK_FILE_CHOOSER_ACTION_SAVE,
                                                            "_Save", "_Cancel"));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser.get()), defaultName.c_str());
    // A named local lives in the coroutine frame, so the address given to the signal handler stays
    // valid across the suspension.
    ChooserAnswer answer(std::move(chooser));
    std::optional<std::filesystem::path> path = co_await answer;
    co_return path;
}

}  // namespace brevina::platform
