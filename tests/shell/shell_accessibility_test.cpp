// What assistive technologies, the keyboard and the desktop's accessibility
// settings meet on the shell's own screens: roles, names, relations, states
// and values through GTK's accessibility API, the error view's keyboard
// focus, reduced motion and text scaling. Needs a display
// (the test run goes under Xvfb); skipped without one.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include <webkit/webkit.h>

#include "app/runtime/clock.h"
#include "app/shell/desktop_text_scale.h"
#include "app/shell/error_view.h"
#include "app/shell/loading_overlay.h"
#include "app/shell/shell_screen_theme.h"

using namespace brevina;
using namespace std::chrono_literals;

namespace {

// GTK's check functions answer nullptr when the accessible has the value,
// otherwise the value it has instead.
testing::AssertionResult verdict(char* mismatch) {
    if (!mismatch) return testing::AssertionSuccess();
    auto failure = testing::AssertionFailure() << "has " << mismatch;
    g_free(mismatch);
    return failure;
}

GtkAccessible* accessible(GtkWidget* widget) { return GTK_ACCESSIBLE(widget); }

// Every widget under `root` with the CSS class.
std::vector<GtkWidget*> withClass(GtkWidget* root, const char* cssClass) {
    std::vector<GtkWidget*> found;
    if (gtk_widget_has_css_class(root, cssClass)) found.push_back(root);
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
        auto below = withClass(child, cssClass);
        found.insert(found.end(), below.begin(), below.end());
    }
    return found;
}

// A window that shows one of the shell's layers, on the main thread.
class ShellScreenAccess : public ::testing::Test {
protected:
    void SetUp() override {
        // GTK answers a second gtk_init_check() with true even when the first
        // found no display: the first answer is kept.
        static const bool displayOpened = gtk_init_check();
        if (!displayOpened) GTEST_SKIP() << "no display";
        Clock::install(&clock);
        window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    }
    void TearDown() override {
        if (window) gtk_window_destroy(GTK_WINDOW(window));
        Clock::install(nullptr);
    }
    void show(GtkWidget* layer) {
        gtk_window_set_child(GTK_WINDOW(window), layer);
        gtk_window_present(GTK_WINDOW(window));
        settle(100ms);
    }
    // Runs the main loop for a while (real time: frames are GTK's own).
    static void settle(std::chrono::milliseconds duration) {
        const gint64 until = g_get_monotonic_time() + duration.count() * 1000;
        while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
    }

    VirtualClock clock;
    GtkWidget* window = nullptr;
};

}  // namespace

TEST_F(ShellScreenAccess, ErrorViewIsAnAlertNamedByItsHeadingWithANamedButtonAndNoDecoration) {
    int retries = 0;
    ErrorView view([&] { ++retries; });
    view.show(std::string("Failed to download SDK: maths"), false);
    show(view.widget());

    GtkWidget* alert = view.alert();
    ASSERT_TRUE(gtk_test_accessible_has_role(accessible(alert), GTK_ACCESSIBLE_ROLE_ALERT));
    const auto headings = withClass(view.widget(), "error-title");
    ASSERT_EQ(headings.size(), 1u);
    GtkWidget* heading = headings[0];
    EXPECT_TRUE(gtk_test_accessible_has_role(accessible(heading), GTK_ACCESSIBLE_ROLE_HEADING));
    EXPECT_TRUE(verdict(gtk_test_accessible_check_property(accessible(heading), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                                           "Something went wrong")));
    const auto messages = withClass(view.widget(), "error-message");
    ASSERT_EQ(messages.size(), 1u);
    // Reference lists are given as the references, then nullptr.
    EXPECT_TRUE(verdict(gtk_test_accessible_check_relation(accessible(alert), GTK_ACCESSIBLE_RELATION_LABELLED_BY,
                                                           heading, nullptr)));
    EXPECT_TRUE(verdict(gtk_test_accessible_check_relation(accessible(alert), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY,
                                                           messages[0], nullptr)));
    EXPECT_TRUE(verdict(gtk_test_accessible_check_property(accessible(alert), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                                           "Failed to download SDK: maths")));

    GtkWidget* button = view.retryButton();
    EXPECT_TRUE(gtk_test_accessible_has_role(accessible(button), GTK_ACCESSIBLE_ROLE_BUTTON));
    EXPECT_TRUE(
        verdict(gtk_test_accessible_check_property(accessible(button), GTK_ACCESSIBLE_PROPERTY_LABEL, "Try Again")));
    EXPECT_TRUE(verdict(gtk_test_accessible_check_state(accessible(button), GTK_ACCESSIBLE_STATE_BUSY, FALSE)));

    // The error mark and the button's arrow are drawn decoration.
    const auto badges = withClass(view.widget(), "badge");
    ASSERT_EQ(badges.size(), 2u);
    for (GtkWidget* badge : badges)
        EXPECT_TRUE(gtk_test_accessible_has_role(accessible(badge), GTK_ACCESSIBLE_ROLE_PRESENTATION));

    // While retrying the button is busy (and insensitive); the message follows the state.
    view.show(std::nullopt, true);
    EXPECT_TRUE(verdict(gtk_test_accessible_check_state(accessible(button), GTK_ACCESSIBLE_STATE_BUSY, TRUE)));
    EXPECT_TRUE(verdict(gtk_test_accessible_check_property(accessible(alert), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                                           ErrorView::defaultMessage)));
    EXPECT_EQ(retries, 0);
}

// Focus goes to "Try Again" (never while it waits), and the button's
// activation, which Enter and Space trigger on a focused button, retries.
TEST_F(ShellScreenAccess, TryAgainTakesTheFocusAndItsActivationRetries) {
    int retries = 0;
    ErrorView view([&] { ++retries; });
    view.show(std::nullopt, true);
    show(view.widget());
    view.focusRetry();
    EXPECT_NE(gtk_window_get_focus(GTK_WINDOW(window)), view.retryButton());

    view.show(std::nullopt, false);
    view.focusRetry();
    settle(50ms);
    // The focus inside the window. Whether the window itself is the active
    // one is up to the display: the test programs share one, and another
    // program's window may have just been presented.
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), view.retryButton());
    EXPECT_TRUE(gtk_widget_is_focus(view.retryButton()));
    EXPECT_TRUE(gtk_widget_activate(view.retryButton()));
    settle(400ms);  // a button shows itself pressed for a moment, then clicks
    EXPECT_EQ(retries, 1);
}

TEST_F(ShellScreenAccess, LoadingOverlayIsAProgressBarWithItsValueAndTheCurrentMessage) {
    LoadingOverlay overlay(false, nullptr);
    show(overlay.widget());
    GtkWidget* bar = overlay.progressBar();
    ASSERT_TRUE(gtk_test_accessible_has_role(accessible(bar), GTK_ACCESSIBLE_ROLE_PROGRESS_BAR));
    EXPECT_TRUE(verdict(gtk_test_accessible_check_property(accessible(bar), GTK_ACCESSIBLE_PROPERTY_LABEL, "Loading")));
    EXPECT_TRUE(verdict(
        gtk_test_accessible_check_property(accessible(bar), GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT, "Preparing things…")));

    // 10 s in: the next frame sets the bar, and its value, to 1 - e^-1.2;
    // the value text is the fourth message, shown since 9 s.
    clock.advance(10s);
    settle(200ms);
    const double expected = 1 - std::exp(-1.2);
    EXPECT_NEAR(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar)), expected, 0.01);
    EXPECT_TRUE(verdict(gtk_test_accessible_check_property(accessible(bar), GTK_ACCESSIBLE_PROPERTY_VALUE_NOW,
                                                           gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar)))));
    EXPECT_TRUE(verdict(
        gtk_test_accessible_check_property(accessible(bar), GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT, "Almost there…")));

    // Of the stacks' pages only those on screen are in the tree: the message
    // shown, and not yet "Ready!".
    const auto messages = withClass(overlay.widget(), "loading-message");
    ASSERT_EQ(messages.size(), 2u);
    for (GtkWidget* label : messages) {
        const bool shown = std::string(gtk_label_get_text(GTK_LABEL(label))) == "Almost there…";
        EXPECT_TRUE(verdict(gtk_test_accessible_check_state(accessible(label), GTK_ACCESSIBLE_STATE_HIDDEN, !shown)));
    }
    const auto readyLabels = withClass(overlay.widget(), "ready-label");
    ASSERT_EQ(readyLabels.size(), 1u);
    GtkWidget* readyPage = gtk_widget_get_parent(readyLabels[0]);
    EXPECT_TRUE(verdict(gtk_test_accessible_check_state(accessible(readyPage), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE)));
    overlay.setReady(true);
    EXPECT_TRUE(verdict(gtk_test_accessible_check_state(accessible(readyPage), GTK_ACCESSIBLE_STATE_HIDDEN, FALSE)));

    // The surface under the content and the "Ready!" badge are decoration.
    for (const char* cssClass : {"loading-overlay-fill", "ready-badge"}) {
        const auto found = withClass(overlay.widget(), cssClass);
        ASSERT_EQ(found.size(), 1u) << cssClass;
        EXPECT_TRUE(gtk_test_accessible_has_role(accessible(found[0]), GTK_ACCESSIBLE_ROLE_PRESENTATION)) << cssClass;
    }
}

// 80 % into the exit the overlay has faded to below 0.6, unless the desktop
// turned animations off: then it is whole until it goes.
TEST_F(ShellScreenAccess, TheOverlayFadesOnlyWithAnimationsOn) {
    GtkSettings* settings = gtk_settings_get_default();
    for (const bool animations : {true, false}) {
        SCOPED_TRACE(animations ? "animations on" : "animations off");
        g_object_set(settings, "gtk-enable-animations", animations, nullptr);
        int finished = 0;
        LoadingOverlay overlay(false, [&] { ++finished; });
        show(overlay.widget());
        overlay.setReady(true);
        clock.advance(960ms);
        settle(100ms);
        const auto content = withClass(overlay.widget(), "loading-content");
        ASSERT_EQ(content.size(), 1u);
        if (animations) EXPECT_LT(gtk_widget_get_opacity(content[0]), 0.6);
        else EXPECT_DOUBLE_EQ(gtk_widget_get_opacity(content[0]), 1.0);
        clock.advance(240ms);
        EXPECT_EQ(finished, 1);
        gtk_window_set_child(GTK_WINDOW(window), nullptr);
    }
    g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
}

// The desktop's text scaling of 1.5 (GTK's font resolution at 144 dpi) makes
// the error heading 1.5 times as tall and zooms the web view by 1.5.
TEST_F(ShellScreenAccess, TextScalingScalesTheHeadingAndZoomsTheWebView) {
    installShellTheme(gdk_display_get_default());
    GtkSettings* settings = gtk_settings_get_default();
    int usualDpi = 0;
    g_object_get(settings, "gtk-xft-dpi", &usualDpi, nullptr);
    g_object_set(settings, "gtk-xft-dpi", 96 * 1024, nullptr);

    ErrorView view([] {});
    show(view.widget());
    const auto headings = withClass(view.widget(), "error-title");
    ASSERT_EQ(headings.size(), 1u);
    auto headingHeight = [&] {
        int width = 0, height = 0;
        pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(headings[0])), &width, &height);
        return height;
    };
    GtkWidget* webView = GTK_WIDGET(g_object_ref_sink(webkit_web_view_new()));
    followDesktopTextScale(webView);
    const int usualHeight = headingHeight();
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(webView)), 1.0);

    g_object_set(settings, "gtk-xft-dpi", 144 * 1024, nullptr);
    settle(100ms);
    EXPECT_DOUBLE_EQ(desktopTextScale(), 1.5);
    EXPECT_NEAR(static_cast<double>(headingHeight()) / usualHeight, 1.5, 0.1) << usualHeight;
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(webView)), 1.5);

    g_object_unref(webView);
    g_object_set(settings, "gtk-xft-dpi", usualDpi, nullptr);
}

namespace {

// The colour GTK draws a widget's text in.
std::string textColour(GtkWidget* widget) {
    GdkRGBA colour;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_style_context_get_color(gtk_widget_get_style_context(widget), &colour);
    G_GNUC_END_IGNORE_DEPRECATIONS
    char text[8];
    g_snprintf(text, sizeof text, "#%02x%02x%02x", int(colour.red * 255 + 0.5), int(colour.green * 255 + 0.5),
               int(colour.blue * 255 + 0.5));
    return text;
}

// Stands in for the desktop's settings portal on the session bus: owns its
// name and announces a changed setting as the portal does.
struct FakeSettingsPortal {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    guint owner = 0;
    bool owned = false;

    FakeSettingsPortal() {
        if (!bus) return;
        owner = g_bus_own_name_on_connection(
            bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
            [](GDBusConnection*, const char*, gpointer data) { static_cast<FakeSettingsPortal*>(data)->owned = true; },
            nullptr, this, nullptr);
        const gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
        while (!owned && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
    }
    ~FakeSettingsPortal() {
        if (owner) g_bus_unown_name(owner);
        if (bus) g_object_unref(bus);
    }
    void announce(const char* ns, const char* key, GVariant* value) {
        g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.Settings", "SettingChanged",
                                      g_variant_new("(ssv)", ns, key, value), nullptr);
    }
};

}  // namespace

// However the desktop asks for high contrast (its settings portal's contrast
// preference, GNOME's high-contrast switch, a HighContrast GTK theme), the
// shell's palette in use becomes the high-contrast one, and goes back when
// the desktop withdraws it: read from the colour GTK gives the error message.
TEST_F(ShellScreenAccess, TheDesktopsHighContrastPreferenceSwitchesThePalette) {
    unsetenv("BREVINA_CONTRAST");
    unsetenv("BREVINA_COLOR_SCHEME");
    FakeSettingsPortal portal;
    if (!portal.owned) GTEST_SKIP() << "no session bus, or a settings portal already runs";
    installShellTheme(gdk_display_get_default());
    GtkSettings* settings = gtk_settings_get_default();
    g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
    gchar* usualTheme = nullptr;
    g_object_get(settings, "gtk-theme-name", &usualTheme, nullptr);

    ErrorView view([] {});
    show(view.widget());
    const auto messages = withClass(view.widget(), "error-message");
    ASSERT_EQ(messages.size(), 1u);
    // The light palettes' colour of secondary text.
    const std::string normal = "#43474e", high = "#000000";
    auto becomes = [&](const std::string& colour) {
        const gint64 until = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
        while (textColour(messages[0]) != colour && g_get_monotonic_time() < until) settle(20ms);
        return textColour(messages[0]);
    };
    ASSERT_EQ(becomes(normal), normal);

    struct Request {
        const char* how;
        std::function<void(bool)> ask;
    };
    const Request requests[] = {
        {"the portal's contrast preference",
         [&](bool on) { portal.announce("org.freedesktop.appearance", "contrast", g_variant_new_uint32(on ? 1 : 0)); }},
        {"GNOME's high-contrast switch",
         [&](bool on) {
             portal.announce("org.gnome.desktop.a11y.interface", "high-contrast", g_variant_new_boolean(on));
         }},
        {"a HighContrast GTK theme",
         [&](bool on) { g_object_set(settings, "gtk-theme-name", on ? "HighContrast" : usualTheme, nullptr); }},
    };
    for (const Request& request : requests) {
        SCOPED_TRACE(request.how);
        request.ask(true);
        EXPECT_EQ(becomes(high), high);
        request.ask(false);
        EXPECT_EQ(becomes(normal), normal);
    }
    g_free(usualTheme);
}
