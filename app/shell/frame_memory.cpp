#include "app/shell/frame_memory.h"

#include <cairo-xlib.h>
#include <gdk/x11/gdkx.h>
#include <malloc.h>

namespace brevina {

void keepFrameBuffersInHeap() {
    // Without these, glibc maps buffers above its (adaptive) threshold on
    // their own and returns the heap's free top to the system once it passes
    // twice that threshold; a frame's two window-sized buffers pass it, so
    // every frame faulted both in again.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

FrameUploadPoolHold::FrameUploadPoolHold(GtkWidget* widget) {
    GtkNative* native = gtk_widget_get_native(widget);
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    if (!surface || !GDK_IS_X11_DISPLAY(gdk_surface_get_display(surface))) return;
    Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    const int scale = gdk_surface_get_scale_factor(surface);
    const int width = gdk_surface_get_width(surface) * scale;
    const int height = gdk_surface_get_height(surface) * scale;
    if (width <= 0 || height <= 0) return;
    // An image "similar" to an Xlib surface is allocated from the same pool
    // that the window's frames are uploaded through.
    cairo_surface_t* window = cairo_xlib_surface_create(display, gdk_x11_surface_get_xid(surface),
                                                        DefaultVisual(display, DefaultScreen(display)), width, height);
    cairo_surface_t* image = cairo_surface_create_similar_image(window, CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_destroy(window);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return;
    }
    m_image = image;
}

FrameUploadPoolHold::~FrameUploadPoolHold() {
    if (m_image) cairo_surface_destroy(m_image);
}

}  // namespace brevina
