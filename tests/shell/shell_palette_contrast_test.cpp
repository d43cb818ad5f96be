// Every palette of the shell's theme meets WCAG 2.2 AA contrast: 4.5:1 for
// text on what it is drawn on, 3:1 for the button, the progress bar, the
// error mark and the focus ring against what surrounds them. The colours are
// read from the palette files the program loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {

struct Rgb {
    double r, g, b;
};

// "@define-color name #rrggbb;" lines.
std::map<std::string, Rgb> readPalette(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string css = text.str();
    std::map<std::string, Rgb> colours;
    static const std::regex line(R"(@define-color\s+(\w+)\s+#([0-9a-fA-F]{6})\s*;)");
    for (auto it = std::sregex_iterator(css.begin(), css.end(), line); it != std::sregex_iterator(); ++it) {
        const unsigned long hex = std::stoul((*it)[2].str(), nullptr, 16);
        colours[(*it)[1].str()] = {((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0};
    }
    return colours;
}

// WCAG's relative luminance of an sRGB colour and the contrast ratio of two.
double luminance(const Rgb& c) {
    auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double contrast(const Rgb& a, const Rgb& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Pair {
    const char* foreground;
    const char* background;
    double minimum;
    const char* where;
};

constexpr double text = 4.5, graphics = 3.0;
const Pair pairs[] = {
    {"shell_on_surface", "shell_surface", text, "\"Ready!\" on the overlay"},
    {"shell_on_surface_variant", "shell_surface", text, "the loading message"},
    {"shell_on_surface", "shell_surface_container", text, "the error heading on its card"},
    {"shell_on_surface_variant", "shell_surface_container", text, "the error message on its card"},
    {"shell_on_primary", "shell_primary", text, "\"Try Again\" on the button"},
    {"shell_on_primary", "shell_primary_hover", text, "\"Try Again\" on the hovered button"},
    {"shell_primary", "shell_surface_container", graphics, "the button on the card"},
    {"shell_focus_ring", "shell_surface_container", graphics, "the focus ring on the card"},
    {"shell_primary", "shell_track", graphics, "the progress against its track"},
    {"shell_primary", "shell_surface", graphics, "the progress and the ready mark on the overlay"},
    {"shell_error", "shell_surface_container", graphics, "the error mark on the card"},
};

}  // namespace

TEST(ShellPalettes, EveryPaletteMeetsTheContrastMinimums) {
    const std::filesystem::path dir = std::filesystem::path(BREVINA_SOURCE_DIR) / "app/shell";
    const char* palettes[] = {"shell_screen_light.css", "shell_screen_dark.css", "shell_screen_light_high_contrast.css",
                              "shell_screen_dark_high_contrast.css"};
    for (const char* palette : palettes) {
        SCOPED_TRACE(palette);
        const auto colours = readPalette(dir / palette);
        ASSERT_FALSE(colours.empty());
        for (const Pair& pair : pairs) {
            SCOPED_TRACE(pair.where);
            ASSERT_TRUE(colours.count(pair.foreground)) << pair.foreground;
            ASSERT_TRUE(colours.count(pair.background)) << pair.background;
            EXPECT_GE(contrast(colours.at(pair.foreground), colours.at(pair.background)), pair.minimum);
        }
    }
}

// The high-contrast palettes are what their name says: their text reaches
// the enhanced level (7:1) everywhere.
TEST(ShellPalettes, HighContrastTextReachesSevenToOne) {
    const std::filesystem::path dir = std::filesystem::path(BREVINA_SOURCE_DIR) / "app/shell";
    for (const char* palette : {"shell_screen_light_high_contrast.css", "shell_screen_dark_high_contrast.css"}) {
        SCOPED_TRACE(palette);
        const auto colours = readPalette(dir / palette);
        for (const Pair& pair : pairs) {
            if (pair.minimum != text) continue;
            SCOPED_TRACE(pair.where);
            EXPECT_GE(contrast(colours.at(pair.foreground), colours.at(pair.background)), 7.0);
        }
    }
}

TEST(ShellPalettes, ContrastRatiosMatchWcagsReferenceValues) {
    const Rgb black{0, 0, 0}, white{1, 1, 1}, grey{0x76 / 255.0, 0x76 / 255.0, 0x76 / 255.0};
    EXPECT_NEAR(contrast(black, white), 21.0, 1e-9);
    EXPECT_NEAR(contrast(white, white), 1.0, 1e-9);
    EXPECT_NEAR(contrast(grey, white), 4.54, 0.01);  // #767676, the lightest grey that passes on white
}
