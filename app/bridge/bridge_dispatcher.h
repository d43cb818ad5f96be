// BridgeDispatcher: the bridge endpoint of one web view.
//
// handleCall is the callback of the page's "AppBridge" handler: it parses the
// page's message, runs the handler of its action and yields the reply (a JSON
// value, or nothing), or raises to make the page's call fail. The shell
// messages (READY, NAVIGATE, CLOSE, ERROR) and unknown actions go to the
// shell's reactions without being waited for. pushToPage sends a message to
// the page outside any call. The dispatcher owns the HTTP client that the
// request, download and segment actions share (30 s connect, 60 s receive).
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge/action_table.h"
#include "app/bridge/web_view_channel.h"
#include "app/net/http_client.h"
#include "app/runtime/async_scope.h"
#include "app/runtime/json.h"
#include "app/runtime/task.h"

namespace brevina {

class BridgeDispatcher {
public:
    // `webView` may be null (no evaluation channel: pushes do nothing). The
    // table must outlive the dispatcher.
    BridgeDispatcher(std::shared_ptr<WebViewChannel> webView, BridgeReactions reactions,
                     const ActionTable& table = ActionTable::standard());
    ~BridgeDispatcher();
    BridgeDispatcher(const BridgeDispatcher&) = delete;
    BridgeDispatcher& operator=(const BridgeDispatcher&) = delete;

    // `arguments` are the values the page passed; only the first is read: a
    // JSON object, or the JSON text of an object or of null. std::nullopt means
    // "reply nothing"; an exception means "the call fails".
    [[nodiscard]] Task<std::optional<Json>> handleCall(std::vector<Json> arguments);

    // What the page's call ends with: a reply (std::nullopt: no value), or a
    // failure (then `reply` is ignored).
    using CallCompletion = std::function<void(std::optional<Json> reply, std::exception_ptr failure)>;

    // Runs handleCall in the dispatcher's own scope and hands its outcome to
    // `done` exactly once. The web view host uses this: a call still running
    // when the dispatcher goes (with its web view) is cancelled with it, so no
    // handler outlives the HTTP client and the view it uses.
    void startCall(std::vector<Json> arguments, CallCompletion done);

    // Sends `message` (a JSON object) to the page: window.SdkReceiveMessage
    // when the page defines it, else a window message event. Given a
    // document, only while that document is still shown.
    [[nodiscard]] Task<void> pushToPage(Json message, std::optional<std::uint64_t> document = std::nullopt);

    // The five-line script that pushToPage evaluates.
    static std::string pushScript(const Json& message);

    HttpClient& httpClient() { return *m_httpClient; }

private:
    // The shell messages and unknown actions, given the message object; logs
    // its failures and never raises.
    void handleShellMessage(const Json& object);
    void reactToShellMessage(const Json& object);
    [[nodiscard]] Task<void> runCall(std::vector<Json> arguments, CallCompletion done);

    std::shared_ptr<WebViewChannel> m_webView;
    BridgeReactions m_reactions;
    const ActionTable& m_table;
    std::unique_ptr<HttpClient> m_httpClient;
    AsyncScope m_calls;  // declared last: cancelled before the client goes
};

}  // namespace brevina
