// LoadingOverlay: the opaque layer that covers the web view until the SDK's
// page is ready: a thin rounded progress bar and the cycling message, then,
// when ready, a "Ready!" badge and a fade-out. Its timing is LoadingOverlayModel.
// To assistive technologies the bar is a progress bar named "Loading" whose
// value text is the current message; the fill and the badge are hidden.
// With GTK's animations off, it neither fades nor grows the badge.
// Owned and used on the GTK main thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "app/locale/translation.h"
#include "app/runtime/gobject_ptr.h"
#include "app/shell/frame_memory.h"
#include "app/shell/loading_overlay_model.h"

namespace brevina {

class LoadingOverlay {
public:
    static constexpr const char* progressLabel = trNoop("Loading");
    static constexpr const char* readyText = trNoop("Ready!");

    // `finished` runs once the exit animation has completed.
    LoadingOverlay(bool ready, std::function<void()> finished);
    ~LoadingOverlay();
    LoadingOverlay(const LoadingOverlay&) = delete;
    LoadingOverlay& operator=(const LoadingOverlay&) = delete;

    GtkWidget* widget() const { return m_root.get(); }
    void setReady(bool ready) { m_model.setReady(ready); }
    bool exiting() const { return m_model.exiting(); }
    GtkWidget* progressBar() const { return m_progress; }

private:
    void showModel();
    void showMessage(int label);
    void announceMessage();
    std::string shownMessage() const;  // the current message, translated
    bool animated() const;  // GTK's gtk-enable-animations
    static void exposeOnly(GtkWidget* const (&pair)[2], GtkWidget* shown);
    void prepareFade();
    static gboolean onTick(GtkWidget*, GdkFrameClock*, gpointer data);

    LoadingOverlayModel m_model;
    GObjectPtr<GtkWidget> m_root;
    GtkWidget* m_fill = nullptr;      // OverlayFill: the surface colour under the content
    GtkWidget* m_content = nullptr;   // GtkStack: "loading" or "ready"
    GtkWidget* m_progress = nullptr;  // GtkProgressBar
    GtkWidget* m_messages = nullptr;  // GtkStack of two labels, cross-fading
    GtkWidget* m_messageLabels[2] = {nullptr, nullptr};
    GtkWidget* m_pages[2] = {nullptr, nullptr};  // m_content's "loading" and "ready"
    GtkWidget* m_badge = nullptr;
    int m_visibleLabel = 0;
    std::size_t m_shownMessage = 0;
    guint m_tick = 0;
    int m_filledPixels = -1;  // the bar's filled width when last set
    double m_badgeScale = 0;  // the badge's scale when last drawn
    bool m_fadePrepared = false;
    std::unique_ptr<FrameUploadPoolHold> m_uploadPool;  // while the fade redraws the whole window
};

}  // namespace brevina
