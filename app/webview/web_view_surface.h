// WebViewSurface: what the shell's web view host drives on the real web view,
// and WebViewEvents: what the web view reports back. The WebKit implementation
// lives in webkit_surface.h; tests use a fake.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge/web_view_channel.h"
#include "app/runtime/json.h"
#include "app/runtime/task.h"

namespace brevina {

enum class ConsoleLevel { debug, log, info, tip, warning, error };

// What the web view reports while it loads and runs a page.
class WebViewEvents {
public:
    virtual ~WebViewEvents() = default;
    virtual void pageFinished(std::string_view url) = 0;
    // A resource failed; mainFrame absent means the component did not say.
    virtual void loadFailed(std::string_view url, std::optional<bool> mainFrame, std::string_view description,
                            std::string_view errorType) = 0;
    virtual void consoleMessage(ConsoleLevel level, std::string_view text) = 0;
    // The web content process of the page at `url` ended (crashed, ran out
    // of memory, was killed); `why` names the reason.
    virtual void contentProcessEnded(std::string_view url, std::string_view why) = 0;
};

// The callback of the page's AppBridge calls: the page's arguments in, the
// reply out (std::nullopt: no value); an exception fails the page's call.
using BridgeCallHandler = std::function<Task<std::optional<Json>>(std::vector<Json> arguments)>;

// Whether the top-level document at `documentUrl`, whose script world reports
// `origin` ("https://localhost:8443"), may reach the bridge.
using CallerPolicy = std::function<bool(std::string_view origin, std::string_view documentUrl)>;

class WebViewSurface : public WebViewChannel {
public:
    // Starts loading `url` in the main frame; not awaited.
    virtual void loadUrl(const std::string& url) = 0;
    // Routes the page's AppBridge calls to `handler`, for top-level documents
    // that `trusted` accepts; others get a failed call and a warn line. The
    // same documents alone may write to the log and are granted permissions.
    virtual void setBridgeHandler(BridgeCallHandler handler, CallerPolicy trusted) = 0;
};

}  // namespace brevina
