// Memory that GTK's cairo renderer goes through on every frame, kept mapped
// from one frame to the next. Each full-window frame of that renderer fills a
// new window-sized image, copies the web view's texture into another one and
// uploads the result through a shared-memory segment of cairo's X11 backend.
// Freshly mapped pages cost a page fault each on first touch (about a
// thousand per 4 MB buffer), and under virtualisation those faults, not the
// drawing, make up most of such a frame: about 50 ms of the UI thread on a
// virtual machine, against about 2 ms when the frames reuse the same pages.
#pragma once

#include <gtk/gtk.h>

namespace brevina {

// Keeps freed frame-sized buffers (up to 32 MiB) in the heap for the next
// frame instead of unmapping them after every frame. Process-wide; call it
// once, at start, when the window draws with the cairo renderer.
void keepFrameBuffersInHeap();

// While it lives, holds one window-sized image in the shared-memory pool that
// cairo's X11 backend uploads frames through. Cairo destroys that pool
// whenever nothing in it is in use, which between two frames it never is, so
// every frame would map and fault in a new segment; the held image keeps the
// pool, and the frames reuse its pages. Holds nothing off X11 or when the
// widget has no window yet.
class FrameUploadPoolHold {
public:
    explicit FrameUploadPoolHold(GtkWidget* widget);
    ~FrameUploadPoolHold();
    FrameUploadPoolHold(const FrameUploadPoolHold&) = delete;
    FrameUploadPoolHold& operator=(const FrameUploadPoolHold&) = delete;

    bool holding() const { return m_image != nullptr; }

private:
    cairo_surface_t* m_image = nullptr;
};

}  // namespace brevina
