// How much of the screen an X11 program redraws: watches the root window's
// damage (XDamage, raw rectangles) for a number of seconds and prints
//
//   SCREEN-DAMAGE seconds=S reports=N pixels=P screens_per_second=F
//
// where F is the damaged area per second in whole screens: a program that
// redraws its whole full-screen window on every frame at 60 frames per
// second shows about 60, one that redraws a progress bar shows a small
// fraction of 1.
//
//   screen_damage SECONDS
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const double seconds = argc == 2 ? std::atof(argv[1]) : 0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: screen_damage SECONDS\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "screen_damage: cannot open the display\n");
        return 1;
    }
    int eventBase = 0, errorBase = 0;
    if (!XDamageQueryExtension(display, &eventBase, &errorBase)) {
        std::fprintf(stderr, "screen_damage: the X server has no DAMAGE extension\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    const double screenPixels =
        double(DisplayWidth(display, DefaultScreen(display))) * DisplayHeight(display, DefaultScreen(display));
    XDamageCreate(display, root, XDamageReportRawRectangles);
    XSync(display, False);

    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    long reports = 0;
    double pixels = 0;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    while (Clock::now() < end) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != eventBase + XDamageNotify) continue;
            const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
            ++reports;
            pixels += double(damage.area.width) * damage.area.height;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left > 0) poll(&fd, 1, static_cast<int>(left));
    }
    std::printf("SCREEN-DAMAGE seconds=%.1f reports=%ld pixels=%.0f screens_per_second=%.3f\n", seconds, reports, pixels,
                pixels / screenPixels / seconds);
    XCloseDisplay(display);
    return 0;
}
