// The shape of a bridge action handler, shared by every group of actions.
//
// A handler receives the dispatcher (for its shared HTTP client and its push
// operation) and what its action's row says it is given, and yields the reply:
// a JSON value, or nothing (std::nullopt: the page's call completes with no
// value). A handler that throws makes the page's call fail; handlers normally
// turn their failures into replies with the helpers of handler_reply.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "app/bridge/bridge_action.h"
#include "app/bridge/bridge_message.h"
#include "app/runtime/json.h"
#include "app/runtime/task.h"

namespace brevina {

class BridgeDispatcher;

struct ActionInput {
    BridgeActionFromSdk action;
    // The parsed message for actions given the message. For actions given
    // nothing only `action` is set (the message is not parsed for them).
    BridgeMessage message;
    // BATCH_READ only: the "reads" list, an array (empty when absent or null).
    Json reads = Json::array();
    // The document that made the call (see WebViewChannel::currentDocument):
    // pushes about the call go to it alone.
    std::uint64_t callerDocument = 0;
};

using ActionReply = std::optional<Json>;
using ActionHandler = std::function<Task<ActionReply>(BridgeDispatcher& dispatcher, ActionInput input)>;

}  // namespace brevina
