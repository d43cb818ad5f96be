// The device and application information actions. None reads a payload; each
// replies a bare value (string, number, object or array).
//
// GET_DEVICE_ID, GET_APP_VERSION, GET_BUILD_NUMBER and the property query of
// GET_DEVICE_INFO let their errors through (the page's call fails); the others
// always reply, with a fixed default when the platform cannot answer. The
// device property map is kept for the life of the process once fetched.
#pragma once

#include <vector>

#include "app/bridge/action_table.h"
#include "app/runtime/task.h"

namespace brevina {

[[nodiscard]] Task<ActionReply> handleGetDeviceId(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleGetDeviceInfo(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleGetAppVersion(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleGetBuildNumber(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleGetDeviceType(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleGetFixedProjectId(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleGetLocalServerUrl(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleGetSystemUptime(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleGetNetworkAddresses(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleGetSimulatorEnvironment(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleGetAvailableStorageMB(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleGetDisplayCount(BridgeDispatcher& dispatcher, ActionInput input);
[[nodiscard]] Task<ActionReply> handleGetMonitorDiagonalInches(BridgeDispatcher& dispatcher, ActionInput input);

std::vector<ActionRow> deviceInfoActionRows();

}  // namespace brevina
