// The stream actions: INIT_STREAM, DECRYPT_SEGMENT, FETCH_DECRYPTED_SEGMENT,
// GET_STREAM_URL, DISPOSE_STREAM. Replies are {"success": true, ...} or {"success": false,
// "error"}; a payload that is not an object, or a member of the wrong type,
// makes the call fail.
#pragma once

#include <vector>

#include "app/bridge/action_table.h"
#include "app/runtime/task.h"

namespace brevina {

[[nodiscard]] Task<ActionReply> handleInitStream(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleDecryptSegment(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleFetchDecryptedSegment(BridgeDispatcher& dispatcher, ActionInput input);
// {"streamId", "url"} or {"streamId", "baseUrl"}: {"success": true, "url"}
// with the "/stream/" URL of the source, or of the prefix under the base.
[[nodiscard]] Task<ActionReply> handleGetStreamUrl(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleDisposeStream(BridgeDispatcher& dispatcher, ActionInput input);

std::vector<ActionRow> streamActionRows();

}  // namespace brevina
