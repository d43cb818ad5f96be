// The shell in the locale's language: the error view's heading, message and
// "Try Again" as GTK gives them to assistive technologies, the loading
// overlay's bar, the screens' direction (Arabic mirrors them), and the
// languages the web view offers a page (navigator.language, Accept-Language)
// from a real HTTP server on loopback. One row per locale. Needs a display
// (the test run goes under Xvfb); skipped without one.
//
// The locale is C.UTF-8 with LANGUAGE naming the language: gettext heeds
// LANGUAGE under any locale but C, and C.UTF-8 exists on every system.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>

#include "app/locale/translation.h"
#include "app/shell/shell_screen_app.h"
#include "tests/shell/shell_test_fakes.h"
#include "tests/support/local_http_server.h"
#include "tests/support/temp_dir.h"

using namespace brevina;
using namespace std::chrono_literals;

namespace {

struct Locale {
    const char* language;  // LANGUAGE
    const char* heading;
    const char* message;  // "Failed to download SDK: %s" for the SDK "maths"
    const char* retry;
    const char* firstOverlayMessage;
    GtkTextDirection direction;
    const char* navigatorLanguage;
};

const Locale locales[] = {
    {"de", "Etwas ist schiefgelaufen", "SDK konnte nicht heruntergeladen werden: maths", "Erneut versuchen",
     "Alles wird vorbereitet…", GTK_TEXT_DIR_LTR, "de"},
    {"fr", "Une erreur s’est produite", "Impossible de télécharger le SDK\u00a0: maths", "Réessayer",
     "Préparation en cours…", GTK_TEXT_DIR_LTR, "fr"},
    {"es", "Algo salió mal", "No se pudo descargar el SDK: maths", "Reintentar", "Preparando todo…", GTK_TEXT_DIR_LTR,
     "es"},
    {"ar", "حدث خطأ ما", "تعذّر تنزيل حزمة SDK: maths", "إعادة المحاولة", "جارٍ التحضير…", GTK_TEXT_DIR_RTL, "ar"},
    // A regional variant without a catalogue of its own takes its language's.
    {"de_AT", "Etwas ist schiefgelaufen", "SDK konnte nicht heruntergeladen werden: maths", "Erneut versuchen",
     "Alles wird vorbereitet…", GTK_TEXT_DIR_LTR, "de-AT"},
    // A language without a catalogue stays English, left to right.
    {"tlh", "Something went wrong", "Failed to download SDK: maths", "Try Again", "Preparing things…",
     GTK_TEXT_DIR_LTR, "tlh"},
};

void PrintTo(const Locale& locale, std::ostream* out) { *out << "LANGUAGE=" << locale.language; }

testing::AssertionResult verdict(char* mismatch) {
    if (!mismatch) return testing::AssertionSuccess();
    auto failure = testing::AssertionFailure() << "has " << mismatch;
    g_free(mismatch);
    return failure;
}

GtkWidget* withClass(GtkWidget* root, const char* cssClass) {
    if (gtk_widget_has_css_class(root, cssClass)) return root;
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = withClass(child, cssClass)) return found;
    return nullptr;
}

// Runs the main loop until `done` or 20 s have passed.
template <typename Done>
bool settleUntil(Done done) {
    const gint64 until = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
    return done();
}

// The string a script evaluates to in the page, or "" on an error.
std::string evaluate(WebKitWebView* view, const char* script) {
    struct Result {
        bool done = false;
        std::string text;
    } result;
    webkit_web_view_evaluate_javascript(
        view, script, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            auto* r = static_cast<Result*>(data);
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, nullptr);
            if (value) {
                char* text = jsc_value_to_string(value);
                r->text = text;
                g_free(text);
                g_object_unref(value);
            }
            r->done = true;
        },
        &result);
    settleUntil([&] { return result.done; });
    return result.text;
}

// The shell's root view in a window of its own, on the main thread.
struct ShellWindow {
    explicit ShellWindow(std::unique_ptr<test::FakeShellServices> services) {
        window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
        app = &ShellApp::show(GTK_WINDOW(window), std::move(services));
        gtk_window_present(GTK_WINDOW(window));
    }
    ~ShellWindow() { gtk_window_destroy(GTK_WINDOW(window)); }
    GtkWidget* window = nullptr;
    ShellApp* app = nullptr;
};

class ShellInLanguage : public ::testing::TestWithParam<Locale> {
protected:
    static void SetUpTestSuite() {
        // Before GTK's start sets the locale from the environment.
        setenv("LC_ALL", "C.UTF-8", 1);
    }
    void SetUp() override {
        // GTK answers a second gtk_init_check() with true even when the first
        // found no display: the first answer is kept.
        static const bool displayOpened = gtk_init_check();
        if (!displayOpened) GTEST_SKIP() << "no display";
        setenv("LANGUAGE", GetParam().language, 1);
        // Binding the catalogues again makes gettext forget the previous language.
        startTranslations();
    }
    void TearDown() override { unsetenv("LANGUAGE"); }

    test::ScopedDataHome dataHome;  // the web view's data goes to a temporary directory
};

}  // namespace

TEST_P(ShellInLanguage, TheErrorViewSpeaksTheLocalesLanguageInItsDirection) {
    const Locale& locale = GetParam();
    auto services = std::make_unique<test::FakeShellServices>();
    services->sdkOk = false;
    services->loaded({test::sdkNamed("maths")});
    ShellWindow shell(std::move(services));
    ErrorView* view = nullptr;
    ASSERT_TRUE(settleUntil([&] { return (view = shell.app->view().errorView()) != nullptr; }));

    GtkWidget* heading = withClass(view->widget(), "error-title");
    ASSERT_NE(heading, nullptr);
    EXPECT_TRUE(verdict(
        gtk_test_accessible_check_property(GTK_ACCESSIBLE(heading), GTK_ACCESSIBLE_PROPERTY_LABEL, locale.heading)));
    EXPECT_TRUE(verdict(gtk_test_accessible_check_property(GTK_ACCESSIBLE(view->alert()),
                                                           GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, locale.message)));
    EXPECT_EQ(view->messageText(), locale.message);
    EXPECT_TRUE(verdict(gtk_test_accessible_check_property(GTK_ACCESSIBLE(view->retryButton()),
                                                           GTK_ACCESSIBLE_PROPERTY_LABEL, locale.retry)));
    // What the screen's state and the log hold stays English.
    EXPECT_EQ(shell.app->screen().current().errorMessage, "Failed to download SDK: maths");

    // Mirrored: the button's refresh mark sits at the label's end side.
    EXPECT_EQ(gtk_widget_get_direction(view->retryButton()), locale.direction);
    GtkWidget* mark = withClass(view->retryButton(), "badge");
    GtkWidget* label = gtk_widget_get_last_child(gtk_widget_get_first_child(view->retryButton()));
    ASSERT_NE(mark, nullptr);
    ASSERT_TRUE(GTK_IS_LABEL(label));
    ASSERT_TRUE(settleUntil([&] { return gtk_widget_get_width(label) > 0 && gtk_widget_get_width(mark) > 0; }));
    graphene_rect_t markBounds, labelBounds;
    ASSERT_TRUE(gtk_widget_compute_bounds(mark, shell.window, &markBounds));
    ASSERT_TRUE(gtk_widget_compute_bounds(label, shell.window, &labelBounds));
    if (locale.direction == GTK_TEXT_DIR_RTL) EXPECT_GT(markBounds.origin.x, labelBounds.origin.x);
    else EXPECT_LT(markBounds.origin.x, labelBounds.origin.x);

    LoadingOverlay overlay(false, nullptr);
    EXPECT_TRUE(verdict(gtk_test_accessible_check_property(GTK_ACCESSIBLE(overlay.progressBar()),
                                                           GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT,
                                                           locale.firstOverlayMessage)));
}

// The page is served by a development server on loopback, which records the
// Accept-Language of the page's request.
TEST_P(ShellInLanguage, ThePageIsOfferedTheLocalesLanguage) {
    const Locale& locale = GetParam();
    test::LocalHttpServer server;
    std::string acceptLanguage;
    server.on("/", [&](SoupServerMessage* message, const std::string&) {
        const char* header = soup_message_headers_get_one(soup_server_message_get_request_headers(message),
                                                          "Accept-Language");
        acceptLanguage = header ? header : "";
        test::LocalHttpServer::reply(message, 200, "<!doctype html><title>course</title>", "text/html");
    });
    auto services = std::make_unique<test::FakeShellServices>();
    services->servers = {{"maths", server.url("/")}};
    services->loaded({test::sdkNamed("maths")});
    ShellWindow shell(std::move(services));
    ASSERT_TRUE(settleUntil([&] { return !acceptLanguage.empty(); })) << "the page was never requested";
    WebKitSurface* surface = shell.app->view().webView();
    ASSERT_NE(surface, nullptr);
    auto* view = WEBKIT_WEB_VIEW(surface->widget());
    ASSERT_TRUE(settleUntil([&] { return !webkit_web_view_is_loading(view); }));

    EXPECT_EQ(evaluate(view, "navigator.language"), locale.navigatorLanguage);
    EXPECT_TRUE(g_str_has_prefix(acceptLanguage.c_str(), locale.navigatorLanguage)) << acceptLanguage;
}

INSTANTIATE_TEST_SUITE_P(Locales, ShellInLanguage, testing::ValuesIn(locales),
                         [](const testing::TestParamInfo<Locale>& info) {
                             std::string name = info.param.language;
                             for (char& c : name)
                                 if (c == '_') c = 'x';
                             return name;
                         });
