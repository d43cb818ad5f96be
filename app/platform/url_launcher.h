// UrlLauncher: opens a URL in the way that a page asks for.
#pragma once

#include <string>

#include "app/platform/replaceable.h"
#include "app/runtime/task.h"

namespace brevina::platform {

enum class LaunchMode { platformDefault, inAppWebView, inAppBrowserView, externalApplication };

class UrlLauncher : public Replaceable<UrlLauncher> {
public:
    virtual ~UrlLauncher() = default;
    // True when the URL was opened.
    [[nodiscard]] virtual Task<bool> launch(std::string url, LaunchMode mode) = 0;

    static UrlLauncher& platformDefault();
};

// The desktop's default handler for the URL's scheme (through GIO); the in-app
// modes open a separate window with a web view instead.
class DesktopUrlLauncher final : public UrlLauncher {
public:
    [[nodiscard]] Task<bool> launch(std::string url, LaunchMode mode) override;
};

}  // namespace brevina::platform
