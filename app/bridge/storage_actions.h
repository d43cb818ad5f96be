// The storage actions: SAVE, READ, DELETE, BATCH_READ, LIST, CLEAR_PROJECT.
// Records live in the local storage service; the page never sees file paths.
// None of these handlers raises to the dispatcher.
#pragma once

#include <functional>
#include <vector>

#include "app/bridge/action_table.h"
#include "app/runtime/task.h"

namespace brevina {

// Replies nothing, after the record is written.
[[nodiscard]] Task<ActionReply> handleSave(BridgeDispatcher& dispatcher, ActionInput input);
// The stored record object, or null.
[[nodiscard]] Task<ActionReply> handleRead(BridgeDispatcher& dispatcher, ActionInput input);
// Replies nothing, after the record is deleted.
[[nodiscard]] Task<ActionReply> handleDelete(BridgeDispatcher& dispatcher, ActionInput input);
// One record or null per element of "reads", read concurrently, in order.
[[nodiscard]] Task<ActionReply> handleBatchRead(BridgeDispatcher& dispatcher, ActionInput input);
// The record names of the directory that the location names.
[[nodiscard]] Task<ActionReply> handleList(BridgeDispatcher& dispatcher, ActionInput input);
// {"success": true} after wiping the project named by the payload string.
[[nodiscard]] Task<ActionReply> handleClearProject(BridgeDispatcher& dispatcher, ActionInput input);

std::vector<ActionRow> storageActionRows();

// What SAVE runs after writing the "__global" record "download_root", before
// its call completes: the download actions install their loader here. It
// should log its own failures; an error that escapes is logged as "SAVE".
using DownloadRootLoader = std::function<Task<void>()>;
void setDownloadRootLoader(DownloadRootLoader loader);

}  // namespace brevina
