// What the bridge dispatcher needs from its web view: a way to run a script in
// the page, and the shell's reactions to the page's shell messages. The web
// view host supplies both; tests supply fakes, so the dispatcher runs without
// a window.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/runtime/json.h"
#include "app/runtime/task.h"

namespace brevina {

class WebViewChannel {
public:
    virtual ~WebViewChannel() = default;
    // Evaluates `script` in the page's default content world and completes
    // when the evaluation has finished; its result is ignored. When the view
    // is gone, completes at once without doing anything.
    [[nodiscard]] virtual Task<void> evaluateScript(std::string script) = 0;

    // The document now shown: a number that changes with every navigation of
    // the main frame (0 when the view cannot tell).
    virtual std::uint64_t currentDocument() const { return 0; }
    // evaluateScript, only while `document` is still the one shown: a push
    // meant for one page never reaches the page loaded after it.
    [[nodiscard]] virtual Task<void> evaluateScriptIn(std::uint64_t document, std::string script) {
        if (document == currentDocument()) co_await evaluateScript(std::move(script));
    }
};

// The shell's reactions to READY, NAVIGATE, CLOSE and ERROR. An empty function
// is skipped. A reaction that throws is logged by the dispatcher.
struct BridgeReactions {
    std::function<void()> ready;
    // A JSON object: a copy of the payload object, or {"route": payload}.
    std::function<void(Json)> navigate;
    std::function<void(std::optional<std::string> reason)> close;
    std::function<void(std::string errorText)> error;
};

}  // namespace brevina
