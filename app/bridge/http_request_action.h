// DART_HTTP_REQUEST: an HTTP request made for the page through the
// dispatcher's shared client, free of the browser's cross-origin rules. Every
// status is a response; only transport failures become {"status": 0, "error"}.
#pragma once

#include <vector>

#include "app/bridge/action_table.h"
#include "app/runtime/task.h"

namespace brevina {

[[nodiscard]] Task<ActionReply> handleDartHttpRequest(BridgeDispatcher& dispatcher, ActionInput input);

std::vector<ActionRow> httpRequestActionRows();

}  // namespace brevina
