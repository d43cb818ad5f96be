// The renderer GTK draws the shell's window with. GTK's OpenGL renderer is
// the fast path on a real GPU; where the OpenGL driver is a software
// rasteriser (Mesa's llvmpipe, softpipe or swrast, and the like: virtual
// machines, remote desktops, machines without a usable GPU) each frame of that
// renderer costs most of a frame's time on the UI thread, so the shell draws
// with GTK's cairo renderer there instead. A GSK_RENDERER set by the user
// always wins.
//
// The choice is made once, before the first window is realised (GTK reads
// GSK_RENDERER when it creates a window's renderer), and logged at start.
#pragma once

#include <gdk/gdk.h>

#include <optional>
#include <string>
#include <string_view>

namespace brevina {

enum class RendererChoice {
    userSetting,  // GSK_RENDERER was set: left as it is
    cairo,        // software rasteriser: GSK_RENDERER=cairo
    gtkDefault,   // a GPU, or no OpenGL at all: GTK picks (GTK falls back to cairo itself without OpenGL)
};

struct RendererDecision {
    RendererChoice choice;
    std::string logLine;  // what the start-up log says about it
};

// Whether an OpenGL renderer string (GL_RENDERER) names a software rasteriser.
bool isSoftwareRasterizer(std::string_view glRenderer);

// The decision from the user's GSK_RENDERER (nullopt or empty: unset) and the
// OpenGL renderer string (nullopt: no OpenGL context could be made, with
// `glProblem` saying why).
RendererDecision decideRenderer(std::optional<std::string_view> userSetting,
                                std::optional<std::string_view> glRenderer, std::string_view glProblem = {});

// Detects the OpenGL renderer on `display`, applies the decision (sets
// GSK_RENDERER=cairo for a software rasteriser) and keeps it for
// rendererDecision(). Call it before the first window is shown.
const RendererDecision& chooseRenderer(GdkDisplay* display);

// The decision chooseRenderer() made, if it ran.
std::optional<RendererDecision> rendererDecision();

}  // namespace brevina
