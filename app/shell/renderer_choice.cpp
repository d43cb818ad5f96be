/*
 * Picks GTK's renderer in three steps: detectGlRenderer() asks a temporary OpenGL context for its
 * name, decideRenderer() turns that name and the user's setting into a choice with a log line, and
 * chooseRenderer() applies the choice through the environment. The result stays in the static
 * behind kept(), where rendererDecision() reads it later. The deciding step works on its arguments
 * alone, so it needs no display.
 */
#include "app/shell/renderer_choice.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace brevina {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

// Names that software OpenGL implementations put in GL_RENDERER. "LLVM"
// alone is no sign: radeonsi names the LLVM it compiles shaders with.
constexpr std::array<std::string_view, 7> softwareNames{
    "llvmpipe", "softpipe", "swrast", "software rasterizer", "lavapipe", "swiftshader", "basic render driver"};

std::optional<RendererDecision>& kept() {
    static std::optional<RendererDecision> decision;
    return decision;
}

// GL_RENDERER of a fresh OpenGL context on `display`, or why there is none.
std::optional<std::string> detectGlRenderer(GdkDisplay* display, std::string& problem) {
    GError* error = nullptr;
    GdkGLContext* context = gdk_display_create_gl_context(display, &error);
    // A failed realize drops the context but keeps the error, so both kinds of failure end in the
    // branch below.
    if (context && !gdk_gl_context_realize(context, &error)) g_clear_object(&context);
    if (!context) {
        problem = error ? error->message : "unknown error";
        g_clear_error(&error);
        return std::nullopt;
    }
    GdkGLContext* previous = gdk_gl_context_get_current();
    // The extra reference keeps the caller's context alive while another one is current; it is
    // made current again before returning.
    if (previous) g_object_ref(previous);
    gdk_gl_context_make_current(context);
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    std::optional<std::string> renderer;
    // Copied into a string here, because the driver owns the text and the context is released
    // below.
    if (name) renderer = name;
    else problem = "the OpenGL context names no renderer";
    if (previous) {
        gdk_gl_context_make_current(previous);
        g_object_unref(previous);
    } else {
        gdk_gl_context_clear_current();
    }
    g_object_unref(context);
    return renderer;
}

}  // namespace

// A case-insensitive substring search: "llvmpipe (LLVM, 256 bits)" matches "llvmpipe", while a
// radeonsi name that only mentions LLVM matches nothing.
bool isSoftwareRasterizer(std::string_view glRenderer) {
    const std::string lower = lowerCase(glRenderer);
    return std::any_of(softwareNames.begin(), softwareNames.end(),
                       [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

RendererDecision decideRenderer(std::optional<std::string_view> userSetting,
                                std::optional<std::string_view> glRenderer, std::string_view glProblem) {
    const std::string override = "; set GSK_RENDERER (gl, ngl, cairo) to choose another";
    // The order of the tests matters: a setting that isn't empty wins before glRenderer is looked
    // at, and glRenderer is dereferenced only after the null test.
    if (userSetting && !userSetting->empty())
        return {RendererChoice::userSetting, "Renderer: GSK_RENDERER=" + std::string(*userSetting) +
                                                 " set by the user, left as it is"};
    if (!glRenderer)
        return {RendererChoice::gtkDefault,
                "Renderer: no OpenGL (" + std::string(glProblem) + "), GTK's own choice" + override};
    if (isSoftwareRasterizer(*glRenderer))
        return {RendererChoice::cairo, "Renderer: OpenGL is the software rasteriser \"" + std::string(*glRenderer) +
                                           "\", drawing with GTK's cairo renderer" + override};
    return {RendererChoice::gtkDefault,
            "Renderer: OpenGL on \"" + std::string(*glRenderer) + "\", GTK's default renderer" + override};
}

const RendererDecision& chooseRenderer(GdkDisplay* display) {
    const char* user = std::getenv("GSK_RENDERER");
    std::optional<std::string> glRenderer;
    std::string problem;
    // A user's choice needs no detection, which saves making a context.
    if (!user || !*user) glRenderer = detectGlRenderer(display, problem);
    RendererDecision decision = decideRenderer(user ? std::optional<std::string_view>(user) : std::nullopt,
                                               glRenderer ? std::optional<std::string_view>(*glRenderer) : std::nullopt,
                                               problem);
    // Overwriting is needed because the variable may exist with an empty value, which counts as
    // unset. Run this once per process: a second call would find "cairo" here and take it for the
    // user's setting.
    if (decision.choice == RendererChoice::cairo) g_setenv("GSK_RENDERER", "cairo", TRUE);
    kept() = std::move(decision);
    return *kept();
}

std::optional<RendererDecision> rendererDecision() { return kept(); }

}  // namespace brevina
