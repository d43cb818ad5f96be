// BridgeActionFromSdk: the actions of the bridge and their wire strings.
//
// Matching of wire strings is exact and case-sensitive. Each action also says
// what its handler is given: nothing, the parsed message, or the raw "reads"
// member (BATCH_READ). READY, NAVIGATE, CLOSE and ERROR are shell messages and
// never reach a handler.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/bridge/wire_enum.h"

namespace brevina {

enum class BridgeActionFromSdk {
    ready,
    save,
    read,
    delete_,  // "DELETE"; named "delete" in text forms
    navigate,
    close,
    error,
    dartHttpRequest,
    batchRead,
    list,
    downloadFile,
    deleteFile,
    saveBase64File,
    saveFileToDownloads,
    initStream,
    disposeStream,
    fetchDecryptedSegment,
    decryptSegment,
    getStreamUrl,
    getDeviceId,
    getDeviceInfo,
    getVersion,
    getBuildNumber,
    getDeviceType,
    getFixedProjectId,
    getLocalServerUrl,
    getSystemUptime,
    getAvailableStorageMB,
    getDisplayCount,
    getMonitorDiagonalInches,
    runCommand,
    enableWakelock,
    disableWakelock,
    fileExists,
    directoryExists,
    readSystemFile,
    getSimulatorEnvironment,
    getNetworkAddresses,
    clearProject,
    requestInAppReview,
    setPreferredOrientations,
    setSystemUiMode,
    setSystemUiOverlayStyle,
    getSafeAreaInsets,
    hapticFeedback,
    launchUrl,
    getAppSupportDir,
    downloadToPath,
    extractZip,
    listDir,
    deletePath,
    spawnDetachedProcess,
    exitApp,
};

inline constexpr std::size_t bridgeActionCount = static_cast<std::size_t>(BridgeActionFromSdk::exitApp) + 1;

// Every action in declaration order.
const std::array<BridgeActionFromSdk, bridgeActionCount>& allBridgeActions();

// What the handler of an action is given.
enum class HandlerInput {
    nothing,       // no argument
    message,       // the parsed BridgeMessage
    reads,         // the message's "reads" list (BATCH_READ)
    shellMessage,  // READY, NAVIGATE, CLOSE, ERROR: handled by the shell's reactions
};

HandlerInput handlerInput(BridgeActionFromSdk action);

// "SAVE", "DART_HTTP_REQUEST", ...
std::string_view wireString(BridgeActionFromSdk action);
// The value's name: "save", "delete", "dartHttpRequest", ...
std::string_view valueName(BridgeActionFromSdk action);
// "BridgeActionFromSdk.save".
std::string toString(BridgeActionFromSdk action);

template <>
std::optional<BridgeActionFromSdk> fromWire<BridgeActionFromSdk>(std::string_view text);

}  // namespace brevina
