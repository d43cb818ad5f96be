// WebKitSurface: the embedded WebKitGTK 6.0 web view of the shell screen.
//
// It applies the web view settings, injects the page side of the bridge
// (page_bridge.js into every frame of the page's world; the entry point
// page_bridge_entry.js into the top frame only, in an isolated world), answers
// the entry point's calls through the bridge handler after checking the
// caller, and reports loads, load errors, console lines, navigation and
// permission requests to its WebViewEvents. The bridge, the console channel
// and permissions serve only the top-level document that the caller policy
// trusts; downloads that the page starts itself are refused. It trusts the
// installation's own server certificate for "localhost" and no other.
// Everything here runs on the main thread.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>

#include "app/runtime/async_scope.h"
#include "app/runtime/gobject_ptr.h"
#include "app/webview/console_gate.h"
#include "app/webview/web_view_surface.h"

namespace brevina {

class WebKitSurface final : public WebViewSurface, public std::enable_shared_from_this<WebKitSurface> {
public:
    // The name of the isolated world that holds the bridge's entry point.
    static constexpr const char* bridgeWorld = "brevina-bridge";

    // `certificate` gives the installation's server certificate (or null).
    static std::shared_ptr<WebKitSurface> create(WebViewEvents& events, std::function<GTlsCertificate*()> certificate);
    ~WebKitSurface() override;

    GtkWidget* widget() const { return GTK_WIDGET(m_view.get()); }

    void loadUrl(const std::string& url) override;
    [[nodiscard]] Task<void> evaluateScript(std::string script) override;
    void setBridgeHandler(BridgeCallHandler handler, CallerPolicy trusted) override;
    std::uint64_t currentDocument() const override { return m_document; }

    // The web view is leaving the screen: signals are disconnected, calls in
    // flight fail, and later scripts are not run.
    void shutdown();

private:
    struct Private;
    WebKitSurface(WebViewEvents& events, std::function<GTlsCertificate*()> certificate);
    void build();

    WebViewEvents* m_host;
    std::function<GTlsCertificate*()> m_certificate;
    GObjectPtr<WebKitWebView> m_view;
    GObjectPtr<WebKitUserContentManager> m_content;
    BridgeCallHandler m_handler;
    CallerPolicy m_trusted;
    GObjectPtr<WebKitNetworkSession> m_session;  // for the download signal's disconnection
    ConsoleGate m_console;
    std::uint64_t m_document = 0;  // counts the main frame's committed loads
    std::unique_ptr<AsyncScope> m_calls = std::make_unique<AsyncScope>();
    bool m_loadFailed = false;
};

}  // namespace brevina
