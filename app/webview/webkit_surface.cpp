/*
 * Builds one WebKitGTK view, connects its signals to static handlers and passes what they report
 * on to the host. A page's bridge call arrives as a script message, is parsed and checked against
 * the caller policy, then runs as a coroutine that answers through PendingReply. Console lines and
 * permission requests go through the same policy check, trustsTopDocument. The handlers hold a raw
 * pointer to the surface, so shutdown disconnects them before it releases anything; afterwards
 * m_view is null, which turns loadUrl, evaluateScript and a second shutdown into no-ops.
 */
#include "app/webview/webkit_surface.h"

#include <gio/gio.h>

#include "app/logging/logger.h"
#include "app/runtime/bounded_json.h"
#include "app/runtime/clock.h"
#include "app/runtime/gio_awaiter.h"
#include "app/runtime/json.h"
#include "app/webview/web_data_session.h"
#include "app/webview/web_view_policy.h"

namespace brevina {

namespace {

constexpr const char* bridgeHandlerName = "AppBridge";
constexpr const char* consoleHandlerName = "brevinaConsole";
constexpr const char* refusedMessage = "AppBridge is not available to this page";

// Throws when the resource is missing, so build, and with it create, fails rather than leaving a
// view without its scripts. The text is copied by its stated size, then the bytes are released.
std::string resourceText(const char* path) {
    GError* error = nullptr;
    GBytes* bytes = g_resources_lookup_data(path, G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (!bytes) {
        // The message is copied before g_clear_error frees the error that holds it.
        std::string message = error ? error->message : "missing resource";
        g_clear_error(&error);
        throw std::runtime_error(std::string("page script ") + path + ": " + message);
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data, size);
    g_bytes_unref(bytes);
    return text;
}

// Owns one pending reply to the page; a reply never sent is answered with a
// failure, so no page promise stays pending.
class PendingReply {
public:
    // Takes its own references to the reply and the script context, because both are needed after
    // the signal handler that received them has returned: the reply to answer, the context to make
    // the answer's value.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply)), m_context(retainGObject(context)) {}
    // The source is left with a null reply, so its destructor sends nothing and the duty to answer
    // moves on exactly once.
    PendingReply(PendingReply&& other) noexcept
        : m_reply(std::exchange(other.m_reply, nullptr)), m_context(std::move(other.m_context)) {}
    PendingReply(const PendingReply&) = delete;
    ~PendingReply() { fail("The web view was closed"); }

    // The first answer wins: release clears m_reply, so a later value or fail, the destructor's
    // included, returns at once. The page gets JSON as a string, for example {"success":true} as
    // text, or undefined when there is no value.
    void value(const std::optional<Json>& reply) {
        if (!m_reply) return;
        // With the replace handler, invalid UTF-8 in a string becomes the replacement character;
        // the default handler would throw here and the page would lose its reply.
        auto value = reply ? adoptGObject(jsc_value_new_string(
                                 m_context.get(), reply->dump(-1, ' ', false, Json::error_handler_t::replace).c_str()))
                           : adoptGObject(jsc_value_new_undefined(m_context.get()));
        webkit_script_message_reply_return_value(m_reply, value.get());
        release();
    }
    void fail(const std::string& message) {
        if (!m_reply) return;
        webkit_script_message_reply_return_error_message(m_reply, message.c_str());
        release();
    }

private:
    // The exchange nulls the member in the same step as the reference is dropped, so the reply
    // can't be released twice.
    void release() { webkit_script_message_reply_unref(std::exchange(m_reply, nullptr)); }
    WebKitScriptMessageReply* m_reply;
    GObjectPtr<JSCContext> m_context;
};

// Everything is taken by value because the coroutine outlives the signal handler that starts it.
// The reply belongs to the coroutine's frame: if the scope destroys a suspended call,
// PendingReply's destructor answers the page.
Task<void> answerCall(PendingReply reply, BridgeCallHandler handler, std::vector<Json> arguments) {
    std::optional<Json> result;
    // Kept apart from the result, since an absent result is a valid answer (undefined for the
    // page) and must not be read as a failure.
    std::optional<std::string> failure;
    try {
        result = co_await handler(std::move(arguments));
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "AppBridge call failed";
    }
    if (failure) reply.fail(*failure);
    else reply.value(result);
}

// Maps the console method's name to a level. "log" and every name not listed here give
// ConsoleLevel::log, so an unknown name doesn't lose the line.
ConsoleLevel consoleLevel(const std::string& name) {
    if (name == "warn") return ConsoleLevel::warning;
    if (name == "error") return ConsoleLevel::error;
    if (name == "info") return ConsoleLevel::info;
    if (name == "debug") return ConsoleLevel::debug;
    return ConsoleLevel::log;
}

// The text from jsc_value_to_string belongs to the caller, so it is copied and freed here; null
// becomes an empty string.
std::string jsString(JSCValue* value) {
    char* text = jsc_value_to_string(value);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}


}  // namespace

// Signal handlers, with the surface as their data.
struct WebKitSurface::Private {
    static gboolean onBridgeMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data);
    static void onConsoleMessage(WebKitUserContentManager*, JSCValue* value, gpointer data);
    static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, gpointer data);
    static gboolean onTlsErrors(WebKitWebView* view, const char* uri, GTlsCertificate* certificate,
                                GTlsCertificateFlags, gpointer data);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
    static gboolean onPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data);
    // TRUE tells WebKit that the menu has been dealt with, so none is shown.
    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer) { return TRUE; }
    static void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
    static void onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer data);

    // Whether the top-level document, which reports `origin` from the
    // bridge's own script world, is one the caller policy trusts.
    static bool trustsTopDocument(const WebKitSurface& self, std::string_view origin) {
        // Refuses when there is no view, no current URL or no policy set. The policy gets both the
        // reported origin and the view's own URL, so it can compare what the script world says
        // with what the view shows.
        const char* uri = self.m_view ? webkit_web_view_get_uri(self.m_view.get()) : nullptr;
        return uri && self.m_trusted && self.m_trusted(origin, uri);
    }
};

std::shared_ptr<WebKitSurface> WebKitSurface::create(WebViewEvents& host, std::function<GTlsCertificate*()> certificate) {
    // The constructor is private, which rules out std::make_shared. Building is a separate step,
    // so a throw from build still runs the destructor of the finished object.
    std::shared_ptr<WebKitSurface> surface(new WebKitSurface(host, std::move(certificate)));
    surface->build();
    return surface;
}

WebKitSurface::WebKitSurface(WebViewEvents& host, std::function<GTlsCertificate*()> certificate)
    : m_host(&host), m_certificate(std::move(certificate)) {}

WebKitSurface::~WebKitSurface() { shutdown(); }

void WebKitSurface::build() {
    // The content manager comes first because the view takes it at construction and can't be given
    // another one later.
    m_content = adoptGObject(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler_with_reply(m_content.get(), bridgeHandlerName,
                                                                           bridgeWorld);
    // The console channel lives in the bridge's world too: only the entry
    // point (top frame only) can post to it, never a frame's own scripts.
    webkit_user_content_manager_register_script_message_handler(m_content.get(), consoleHandlerName, bridgeWorld);
    // The part after "::" is the signal detail and must equal the registered handler name; if
    // bridgeHandlerName or consoleHandlerName changes, the matching string here has to change too,
    // or no message arrives.
    g_signal_connect(m_content.get(), "script-message-with-reply-received::AppBridge",
                     G_CALLBACK(Private::onBridgeMessage), this);
    g_signal_connect(m_content.get(), "script-message-received::brevinaConsole", G_CALLBACK(Private::onConsoleMessage),
                     this);

    const std::string pageSide = resourceText("/com/brevina/LmsApp/app/webview/page_bridge.js");
    const std::string entryPoint = resourceText("/com/brevina/LmsApp/app/webview/page_bridge_entry.js");
    // No world is named, so the script runs in the page's own world; the two null lists at the end
    // set no URL filter.
    WebKitUserScript* pageScript =
        webkit_user_script_new(pageSide.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    // The world name must be the one the message handlers were registered for, since WebKit
    // exposes a handler only inside its own world.
    WebKitUserScript* entryScript = webkit_user_script_new_for_world(
        entryPoint.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        bridgeWorld, nullptr, nullptr);
    // Media elements that play stream URLs keep the engine's disk buffer off.
    const std::string mediaGuard = resourceText("/com/brevina/LmsApp/app/webview/stream_media_guard.js");
    WebKitUserScript* mediaScript =
        webkit_user_script_new(mediaGuard.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    // The manager keeps its own references to the scripts, so the ones made here are dropped right
    // after.
    webkit_user_content_manager_add_script(m_content.get(), entryScript);
    webkit_user_content_manager_add_script(m_content.get(), pageScript);
    webkit_user_content_manager_add_script(m_content.get(), mediaScript);
    webkit_user_script_unref(entryScript);
    webkit_user_script_unref(pageScript);
    webkit_user_script_unref(mediaScript);

    // The settings the shell sets; WebKitGTK has no setting to hold back
    // incremental rendering, so pages paint as they load.
    auto settings = adoptGObject(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), TRUE);
    // Together with the autoplay policy further down, this lets media start without a click or key
    // press.
    webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
    webkit_settings_set_media_playback_allows_inline(settings.get(), TRUE);
    webkit_settings_set_allow_file_access_from_file_urls(settings.get(), TRUE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
    // Keeps the web inspector unavailable in the view, in line with decideNavigation, which
    // cancels the inspection URLs.
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), FALSE);

    auto policies = adoptGObject(webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    // The session, content manager and website policies are construct-only properties, so they are
    // passed to g_object_new rather than set afterwards.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session",
                                              WebDataSession::instance().session(), "user-content-manager",
                                              m_content.get(), "settings", settings.get(), "website-policies",
                                              policies.get(), nullptr));
    // A new widget starts with a floating reference. Sinking it turns that into a real one, which
    // the pointer then adopts without adding another.
    m_view = adoptGObject(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));

    // An alpha of 0 lets what lies behind the widget show through wherever the page paints no
    // background.
    const GdkRGBA transparent{0, 0, 0, 0};
    webkit_web_view_set_background_color(m_view.get(), &transparent);
    gtk_widget_set_hexpand(widget(), TRUE);
    gtk_widget_set_vexpand(widget(), TRUE);

    g_signal_connect(view, "load-changed", G_CALLBACK(Private::onLoadChanged), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(Private::onLoadFailed), this);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(Private::onTlsErrors), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(Private::onDecidePolicy), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(Private::onPermissionRequest), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(Private::onContextMenu), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(Private::onWebProcessTerminated), this);
    // The session is held separately so that shutdown can disconnect from the very object that the
    // signal was connected to. Other views may share it, which is why onDownloadStarted checks the
    // view.
    m_session = retainGObject(webkit_web_view_get_network_session(view));
    g_signal_connect(m_session.get(), "download-started", G_CALLBACK(Private::onDownloadStarted), this);

    // Comes after the signals are connected, so this blank load runs through the handlers too and
    // the host can receive pageFinished for "about:blank".
    webkit_web_view_load_uri(view, "about:blank");
}

// Safe to repeat: the destructor calls it again after an explicit shutdown and returns at the
// first line. The handlers are disconnected before loading stops, otherwise the stop would come
// back through onLoadFailed, and the calls are dropped while the view still exists.
void WebKitSurface::shutdown() {
    if (!m_view) return;
    g_signal_handlers_disconnect_by_data(m_view.get(), this);
    g_signal_handlers_disconnect_by_data(m_content.get(), this);
    g_signal_handlers_disconnect_by_data(m_session.get(), this);
    m_calls.reset();  // pending calls fail (PendingReply)
    // A fresh scope keeps m_calls non-null, as onBridgeMessage uses it without a check.
    m_calls = std::make_unique<AsyncScope>();
    m_handler = {};
    m_trusted = {};
    webkit_web_view_stop_loading(m_view.get());
    m_view = {};
    m_content = {};
    m_session = {};
    // The host is not owned and may go away after this point; the handlers test for null before
    // they report to it.
    m_host = nullptr;
}

// Allows the certificate first and starts the load second. The load may begin later than this
// call, because beforeLoad can hold it back while old data is removed.
void WebKitSurface::loadUrl(const std::string& url) {
    if (!m_view) return;
    // The local server's certificate is the installation's own: allow exactly
    // that certificate for "localhost" before loading from it.
    if (GTlsCertificate* certificate = m_certificate ? m_certificate() : nullptr) {
        if (hostOfUrl(url) == "localhost")
            webkit_network_session_allow_tls_certificate_for_host(webkit_web_view_get_network_session(m_view.get()),
                                                                  certificate, "localhost");
    }
    // The callback captures the view and a copy of the URL, not the surface, so a load that was
    // held back can still run when the surface is gone.
    WebDataSession::instance().beforeLoad(url, [view = m_view, url] {
        webkit_web_view_load_uri(view.get(), url.c_str());
    });
}

// Completes without error when the view is gone or the script fails; callers can't tell these
// cases from success. The script is a by-value parameter, so its text lives in the coroutine's
// frame while the call is pending.
Task<void> WebKitSurface::evaluateScript(std::string script) {
    if (!m_view) co_return;
    // A local reference keeps the view alive across the suspension, even if shutdown clears m_view
    // meanwhile.
    auto view = m_view;
    try {
        co_await gioAsync(
            [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
                // Length -1 means that the text ends at its null character, and the null world
                // name selects the page's own world, where page_bridge.js runs too.
                webkit_web_view_evaluate_javascript(view.get(), script.c_str(), -1, nullptr, nullptr, cancellable,
                                                    callback, data);
            },
            [](GObject* source, GAsyncResult* result, GError** error) {
                // The finish call hands over a reference to the result; adopting it releases the
                // value that nobody reads.
                return adoptGObject(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error));
            });
    } catch (const std::exception& e) {
        // The result is ignored; an exception thrown by the page's code is its own.
        Logger::debug(LogTag::appShell, std::string("Script evaluation failed: ") + e.what());
    }
}

// An empty handler withdraws the bridge: calls in flight are dropped and the page gets failures
// for them. Replacing one handler by another leaves running calls alone, since each holds its own
// copy of the handler it started with.
void WebKitSurface::setBridgeHandler(BridgeCallHandler handler, CallerPolicy trusted) {
    if (!handler) {
        m_calls.reset();
        m_calls = std::make_unique<AsyncScope>();
    }
    m_handler = std::move(handler);
    m_trusted = std::move(trusted);
}

// ---- signal handlers ------------------------------------------------------------

gboolean WebKitSurface::Private::onBridgeMessage(WebKitUserContentManager*, JSCValue* value,
                                                 WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<WebKitSurface*>(data);
    // Created before any parsing, so that every way out of this method, an exception included,
    // answers the page.
    PendingReply pending(reply, jsc_value_get_context(value));

    std::string origin;
    std::vector<Json> arguments;
    try {
        const Json envelope = parseJson(jsString(value));
        origin = envelope.at("origin").get<std::string>();
        const Json list = parseJson(envelope.at("args").get<std::string>());
        // Thrown to reach the catch below, so a wrong shape is answered in the same way as
        // unreadable JSON.
        if (!list.is_array()) throw std::runtime_error("arguments are not a list");
        for (const auto& argument : list) arguments.push_back(argument);
    } catch (const std::exception& e) {
        pending.fail(std::string("Malformed AppBridge call: ") + e.what());
        return TRUE;
    }

    // Only the top-level document reaches the dispatcher (the entry point
    // lives there alone), and only when the caller policy trusts it: the
    // origin that the entry point reports and the view's own URL.
    if (!self->m_handler || !Private::trustsTopDocument(*self, origin)) {
        Logger::warn(LogTag::appShell, "Bridge call refused from " + (origin.empty() ? std::string("null") : origin));
        pending.fail(refusedMessage);
        return TRUE;
    }
    // Moving the reply leaves the local one empty, so its destructor at the return sends nothing.
    // The handler is copied, which lets setBridgeHandler swap m_handler while this call is still
    // running.
    self->m_calls->spawn(answerCall(std::move(pending), self->m_handler, std::move(arguments)), "bridge call");
    return TRUE;  // the reply is sent when the call completes
}

// The entry point forwards the top-level document's console with its origin;
// a document the caller policy does not trust writes nothing to the log.
void WebKitSurface::Private::onConsoleMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* self = static_cast<WebKitSurface*>(data);
    if (!self->m_host) return;
    Json message;
    try {
        message = parseJson(jsString(value));
        // The lookups by key below need an object; value() throws on a list, number or string.
        if (!message.is_object()) return;
    } catch (const std::exception&) {
        return;  // not one of ours
    }
    if (!trustsTopDocument(*self, message.value("origin", std::string()))) return;
    const auto level = consoleLevel(message.value("level", std::string("log")));
    const std::string text = message.value("text", std::string());
    // The gate decides on the text and the monotonic time. Its two results are tested separately,
    // as a notice about dropped lines and an admitted text don't depend on each other; the host
    // gets the gate's text, not the one received.
    const ConsoleGate::Admission admitted = self->m_console.admit(text, Clock::current().monotonicNow());
    if (admitted.droppedNotice) Logger::warn(LogTag::appShell, "SDK console: " + *admitted.droppedNotice);
    if (admitted.text) self->m_host->consoleMessage(level, *admitted.text);
}

// A load passes through started, committed and finished. Started clears the failure flag,
// committed moves currentDocument on to the new page, and finished is reported unless the load
// failed.
void WebKitSurface::Private::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebKitSurface*>(data);
    if (event == WEBKIT_LOAD_STARTED) self->m_loadFailed = false;
    if (event == WEBKIT_LOAD_COMMITTED) ++self->m_document;  // pushes for the page before stop here
    // WebKit emits the finished event after a failed load as well. Without the flag the host would
    // hear loadFailed and then pageFinished for the same load.
    if (event != WEBKIT_LOAD_FINISHED || self->m_loadFailed || !self->m_host) return;
    const char* uri = webkit_web_view_get_uri(view);
    self->m_host->pageFinished(uri ? uri : "");
}

gboolean WebKitSurface::Private::onLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                              gpointer data) {
    auto* self = static_cast<WebKitSurface*>(data);
    // Set before any return, so that a superseded load doesn't count as finished either.
    self->m_loadFailed = true;
    if (!self->m_host) return TRUE;
    const std::string url = uri ? uri : "";
    // A load that a newer one replaced (a launch during a load) did not fail.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
        Logger::debug(LogTag::appShell, "WebView load superseded: " + url);
        return TRUE;
    }
    // Gives the error domain's name and the code, for example "g-io-error-quark 1" for
    // G_IO_ERROR_NOT_FOUND.
    const std::string type = std::string(g_quark_to_string(error->domain)) + " " + std::to_string(error->code);
    // The signal concerns the main frame's load, so the flag is a definite true rather than
    // absent.
    self->m_host->loadFailed(url, true, error->message, type);
    return TRUE;  // no built-in error page: the shell shows its own error view
}

// Catches a localhost load that reached the server without the exception that loadUrl registers
// beforehand. The presented certificate must be identical to the installation's; the host name
// alone is not enough.
gboolean WebKitSurface::Private::onTlsErrors(WebKitWebView* view, const char* uri, GTlsCertificate* certificate,
                                             GTlsCertificateFlags, gpointer data) {
    auto* self = static_cast<WebKitSurface*>(data);
    GTlsCertificate* own = self->m_certificate ? self->m_certificate() : nullptr;
    if (hostOfUrl(uri ? uri : "") != "localhost" || !own || !certificate || !g_tls_certificate_is_same(certificate, own))
        return FALSE;  // WebKit's normal verification stands: the load fails
    // The exception has to be in place before the reload, or the same error would come straight
    // back.
    webkit_network_session_allow_tls_certificate_for_host(webkit_web_view_get_network_session(view), certificate,
                                                          "localhost");
    webkit_web_view_load_uri(view, uri);
    return TRUE;
}

gboolean WebKitSurface::Private::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                                WebKitPolicyDecisionType type, gpointer) {
    // Response decisions are left to WebKit's default. The check also protects the cast below,
    // which is valid for these two types but not for a response decision.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (decideNavigation(uri ? uri : "") == NavigationDecision::cancel) {
        webkit_policy_decision_ignore(decision);
    } else {
        webkit_policy_decision_use(decision);
    }
    return TRUE;
}

gboolean WebKitSurface::Private::onPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request,
                                                     gpointer data) {
    auto* self = static_cast<WebKitSurface*>(data);
    // Granted as asked, to the SDK's own pages only.
    const char* uri = webkit_web_view_get_uri(view);
    // The request brings no origin from the bridge's world, so it is derived from the view's URL.
    // A URL without an origin is refused and logged as "null".
    const auto origin = uri ? originOf(uri) : std::nullopt;
    if (origin && trustsTopDocument(*self, *origin)) {
        webkit_permission_request_allow(request);
    } else {
        Logger::warn(LogTag::appShell, "Permission request refused for " + origin.value_or("null"));
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

// Files reach the disk only through the bridge's actions: a download that the
// page starts itself (a link with "download", an attachment answer) is
// cancelled before WebKit picks a destination, so nothing is written.
void WebKitSurface::Private::onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<WebKitSurface*>(data);
    // The session reports downloads of all its views; those that belong to another view, or to
    // none, are left alone.
    if (!self->m_view || webkit_download_get_web_view(download) != self->m_view.get()) return;
    webkit_download_cancel(download);
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    Logger::warn(LogTag::appShell, "Refused a download started by the page (from " +
                                       originOf(uri ? uri : "").value_or("a non-web address") +
                                       "): pages save files through AppBridge");
}

void WebKitSurface::Private::onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                                    gpointer data) {
    auto* self = static_cast<WebKitSurface*>(data);
    if (!self->m_host) return;
    const char* uri = webkit_web_view_get_uri(view);
    // Reasons other than the memory limit and a crash share the last name.
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "WebProcessExceededMemoryLimit"
                      : reason == WEBKIT_WEB_PROCESS_CRASHED             ? "WebProcessCrashed"
                                                                         : "WebProcessTerminated";
    self->m_host->contentProcessEnded(uri ? uri : "", why);
}

}  // namespace brevina
