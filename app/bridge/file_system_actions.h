// The local file-system and process actions: LIST_DIR, DELETE_PATH,
// EXTRACT_ZIP, GET_APP_SUPPORT_DIR, RUN_COMMAND, SPAWN_DETACHED_PROCESS, and
// the probes FILE_EXISTS, DIR_EXISTS and READ_SYSTEM_FILE.
//
// Reading and running anything is what these actions are for; only deletion
// is confined, to the application support directory. Programs run from an
// argument vector, never through a shell. Disk work runs off the loop.
#pragma once

#include <vector>

#include "app/bridge/action_table.h"
#include "app/runtime/task.h"

namespace brevina {

[[nodiscard]] Task<ActionReply> handleListDir(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleDeletePath(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleExtractZip(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleGetAppSupportDir(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleRunCommand(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleSpawnDetachedProcess(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleFileExists(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleDirectoryExists(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleReadSystemFile(BridgeDispatcher& dispatcher, ActionInput input);

std::vector<ActionRow> fileSystemActionRows();

}  // namespace brevina
