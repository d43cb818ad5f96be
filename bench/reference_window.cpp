// The benchmarks' reference: a bare GTK 4 window holding one WebKitGTK 6.0
// view, with GTK's and WebKit's defaults, loading one page over HTTPS.
//
//   reference_window URL CERTIFICATE.pem
//
// The page talks to it through two script-message handlers: "reference"
// answers every message with "desktop" (the bare counterpart of a bridge
// call), and "report" prints the message's text on standard output. It prints
// REFERENCE-LOADED when the page has finished loading.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>

namespace {

gboolean answer(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* text = jsc_value_new_string(jsc_value_get_context(value), "\"desktop\"");
    webkit_script_message_reply_return_value(reply, text);
    g_object_unref(text);
    return TRUE;
}

void print(WebKitUserContentManager*, JSCValue* value, gpointer) {
    char* text = jsc_value_to_string(value);
    std::printf("%s\n", text);
    std::fflush(stdout);
    g_free(text);
}

void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    std::printf("REFERENCE-LOADED\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: reference_window URL CERTIFICATE.pem\n");
        return 2;
    }
    gtk_init();
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "reference", nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "report", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::reference", G_CALLBACK(answer), nullptr);
    g_signal_connect(content, "script-message-received::report", G_CALLBACK(print), nullptr);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    GError* error = nullptr;
    if (GTlsCertificate* certificate = g_tls_certificate_new_from_file(argv[2], &error)) {
        webkit_network_session_allow_tls_certificate_for_host(webkit_web_view_get_network_session(WEBKIT_WEB_VIEW(view)),
                                                              certificate, "localhost");
        g_object_unref(certificate);
    } else {
        std::fprintf(stderr, "reference_window: %s\n", error->message);
        g_error_free(error);
    }
    g_signal_connect(view, "load-changed", G_CALLBACK(loadChanged), nullptr);
    gtk_window_set_child(GTK_WINDOW(window), view);
    gtk_window_maximize(GTK_WINDOW(window));
    gtk_window_present(GTK_WINDOW(window));
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
