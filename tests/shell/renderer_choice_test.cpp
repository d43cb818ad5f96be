// The renderer decision: which OpenGL renderer strings count as software
// rasterisers, and how the user's GSK_RENDERER and a missing OpenGL weigh in.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app/shell/renderer_choice.h"

using namespace brevina;

namespace {

struct Case {
    const char* name;
    std::optional<std::string_view> userSetting;
    std::optional<std::string_view> glRenderer;
    RendererChoice expected;
    const char* logged;  // a piece of the log line
};

const Case cases[] = {
    {"llvmpipe", std::nullopt, "llvmpipe (LLVM 15.0.6, 256 bits)", RendererChoice::cairo, "\"llvmpipe (LLVM 15.0.6, 256 bits)\""},
    {"llvmpipe, upper case", std::nullopt, "LLVMPIPE (LLVM 11.0.1, 128 bits)", RendererChoice::cairo, "cairo renderer"},
    {"softpipe", std::nullopt, "softpipe", RendererChoice::cairo, "software rasteriser"},
    {"swrast", std::nullopt, "swrast", RendererChoice::cairo, "cairo"},
    {"classic Mesa software", std::nullopt, "Software Rasterizer", RendererChoice::cairo, "cairo"},
    {"zink on lavapipe", std::nullopt, "zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))",
     RendererChoice::cairo, "cairo"},
    {"WSL without a GPU", std::nullopt, "D3D12 (Microsoft Basic Render Driver)", RendererChoice::cairo, "cairo"},
    {"Intel", std::nullopt, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", RendererChoice::gtkDefault, "default renderer"},
    // radeonsi names the LLVM it compiles shaders with: still a GPU.
    {"AMD with LLVM", std::nullopt, "AMD Radeon RX 5700 XT (navi10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)",
     RendererChoice::gtkDefault, "\"AMD Radeon RX 5700 XT"},
    {"NVIDIA", std::nullopt, "NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", RendererChoice::gtkDefault, "default renderer"},
    {"virtio GPU", std::nullopt, "virgl (NVIDIA GeForce RTX 3060)", RendererChoice::gtkDefault, "default renderer"},
    {"no OpenGL", std::nullopt, std::nullopt, RendererChoice::gtkDefault, "no OpenGL (no GLX)"},
    {"user's gl on llvmpipe", "gl", "llvmpipe (LLVM 15.0.6, 256 bits)", RendererChoice::userSetting,
     "GSK_RENDERER=gl set by the user"},
    {"user's cairo on a GPU", "cairo", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", RendererChoice::userSetting,
     "GSK_RENDERER=cairo"},
    {"user's setting without OpenGL", "ngl", std::nullopt, RendererChoice::userSetting, "GSK_RENDERER=ngl"},
    {"empty setting counts as unset", "", "llvmpipe (LLVM 15.0.6, 256 bits)", RendererChoice::cairo, "cairo"},
};

}  // namespace

TEST(RendererChoice, DecisionTable) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RendererDecision decision = decideRenderer(c.userSetting, c.glRenderer, "no GLX");
        EXPECT_EQ(decision.choice, c.expected);
        EXPECT_NE(decision.logLine.find(c.logged), std::string::npos) << decision.logLine;
        // Every line tells the user how to choose otherwise, unless they already did.
        if (c.expected != RendererChoice::userSetting)
            EXPECT_NE(decision.logLine.find("set GSK_RENDERER"), std::string::npos) << decision.logLine;
    }
}

// The detection on the display the tests run on (Xvfb: Mesa's software
// rasteriser) sets GSK_RENDERER only when it was unset.
TEST(RendererChoice, DetectionOnThisDisplaySetsOnlyAnUnsetVariable) {
    if (!gtk_init_check()) GTEST_SKIP() << "no display";
    GdkDisplay* display = gdk_display_get_default();

    g_setenv("GSK_RENDERER", "gl", TRUE);
    EXPECT_EQ(chooseRenderer(display).choice, RendererChoice::userSetting);
    EXPECT_STREQ(g_getenv("GSK_RENDERER"), "gl");

    g_unsetenv("GSK_RENDERER");
    const RendererDecision& decision = chooseRenderer(display);
    ASSERT_TRUE(rendererDecision());
    EXPECT_EQ(rendererDecision()->logLine, decision.logLine);
    if (decision.choice == RendererChoice::cairo) EXPECT_STREQ(g_getenv("GSK_RENDERER"), "cairo");
    else EXPECT_EQ(g_getenv("GSK_RENDERER"), nullptr) << decision.logLine;
    g_unsetenv("GSK_RENDERER");
}
