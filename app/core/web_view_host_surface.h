// WebViewSurface: what the web view host's logic drives on the real web view.
// The WebKit implementation lives in web_view_host_webkit.h; tests use a fake.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge/web_view_channel.h"
#include "app/core/json.h"
#include "app/core/task.h"

namespace brevina {

// The callback of the page's AppBridge calls: the page's arguments in, the
// reply out (std::nullopt: no value); an exception fails the page's call.
using BridgeCallHandler = std::function<Task<std::optional<Json>>(std::vector<Json> arguments)>;

// Whether a document origin ("https://localhost:8443") may reach the bridge.
using OriginPolicy = std::function<bool(std::string_view origin)>;

class WebViewSurface : public WebViewChannel {
public:
    // Starts loading `url` in the main frame; not awaited.
    virtual void loadUrl(const std::string& url) = 0;
    // Routes the page's AppBridge calls to `handler`, for documents whose
    // origin `trusted` accepts; others get a failed call and a warn line.
    virtual void setBridgeHandler(BridgeCallHandler handler, OriginPolicy trusted) = 0;
};

}  // namespace brevina
