#include "app/bridge/bridge_action.h"

namespace brevina {

namespace {

struct ActionInfo {
    BridgeActionFromSdk action;
    std::string_view wire;
    std::string_view name;
    HandlerInput input;
};

using A = BridgeActionFromSdk;
using I = HandlerInput;

// In declaration order: info[i].action == BridgeActionFromSdk(i).
constexpr ActionInfo info[] = {
    {A::ready, "READY", "ready", I::shellMessage},
    {A::save, "SAVE", "save", I::message},
    {A::read, "READ", "read", I::message},
    {A::delete_, "DELETE", "delete", I::message},
    {A::navigate, "NAVIGATE", "navigate", I::shellMessage},
    {A::close, "CLOSE", "close", I::shellMessage},
    {A::error, "ERROR", "error", I::shellMessage},
    {A::dartHttpRequest, "DART_HTTP_REQUEST", "dartHttpRequest", I::message},
    {A::batchRead, "BATCH_READ", "batchRead", I::reads},
    {A::list, "LIST", "list", I::message},
    {A::downloadFile, "DOWNLOAD_FILE", "downloadFile", I::message},
    {A::deleteFile, "DELETE_FILE", "deleteFile", I::message},
    {A::saveBase64File, "SAVE_BASE64_FILE", "saveBase64File", I::message},
    {A::saveFileToDownloads, "SAVE_FILE_TO_DOWNLOADS", "saveFileToDownloads", I::message},
    {A::initStream, "INIT_STREAM", "initStream", I::message},
    {A::disposeStream, "DISPOSE_STREAM", "disposeStream", I::message},
    {A::fetchDecryptedSegment, "FETCH_DECRYPTED_SEGMENT", "fetchDecryptedSegment", I::message},
    {A::decryptSegment, "DECRYPT_SEGMENT", "decryptSegment", I::message},
    {A::getStreamUrl, "GET_STREAM_URL", "getStreamUrl", I::message},
    {A::getDeviceId, "GET_DEVICE_ID", "getDeviceId", I::nothing},
    {A::getDeviceInfo, "GET_DEVICE_INFO", "getDeviceInfo", I::nothing},
    {A::getVersion, "GET_APP_VERSION", "getVersion", I::nothing},
    {A::getBuildNumber, "GET_BUILD_NUMBER", "getBuildNumber", I::nothing},
    {A::getDeviceType, "GET_DEVICE_TYPE", "getDeviceType", I::nothing},
    {A::getFixedProjectId, "GET_FIXED_PROJECT_ID", "getFixedProjectId", I::nothing},
    {A::getLocalServerUrl, "GET_LOCAL_SERVER_URL", "getLocalServerUrl", I::nothing},
    {A::getSystemUptime, "GET_SYSTEM_UPTIME", "getSystemUptime", I::nothing},
    {A::getAvailableStorageMB, "GET_AVAILABLE_STORAGE_MB", "getAvailableStorageMB", I::nothing},
    {A::getDisplayCount, "GET_DISPLAY_COUNT", "getDisplayCount", I::nothing},
    {A::getMonitorDiagonalInches, "GET_MONITOR_DIAGONAL_INCHES", "getMonitorDiagonalInches", I::nothing},
    {A::runCommand, "RUN_COMMAND", "runCommand", I::message},
    {A::enableWakelock, "ENABLE_WAKELOCK", "enableWakelock", I::nothing},
    {A::disableWakelock, "DISABLE_WAKELOCK", "disableWakelock", I::nothing},
    {A::fileExists, "FILE_EXISTS", "fileExists", I::message},
    {A::directoryExists, "DIR_EXISTS", "directoryExists", I::message},
    {A::readSystemFile, "READ_SYSTEM_FILE", "readSystemFile", I::message},
    {A::getSimulatorEnvironment, "GET_SIMULATOR_ENVIRONMENT", "getSimulatorEnvironment", I::nothing},
    {A::getNetworkAddresses, "GET_NETWORK_ADDRESSES", "getNetworkAddresses", I::nothing},
    {A::clearProject, "CLEAR_PROJECT", "clearProject", I::message},
    {A::requestInAppReview, "REQUEST_IN_APP_REVIEW", "requestInAppReview", I::nothing},
    {A::setPreferredOrientations, "SET_PREFERRED_ORIENTATIONS", "setPreferredOrientations", I::message},
    {A::setSystemUiMode, "SET_SYSTEM_UI_MODE", "setSystemUiMode", I::message},
    {A::setSystemUiOverlayStyle, "SET_SYSTEM_UI_OVERLAY_STYLE", "setSystemUiOverlayStyle", I::message},
    {A::getSafeAreaInsets, "GET_SAFE_AREA_INSETS", "getSafeAreaInsets", I::nothing},
    {A::hapticFeedback, "HAPTIC_FEEDBACK", "hapticFeedback", I::message},
    {A::launchUrl, "LAUNCH_URL", "launchUrl", I::message},
    {A::getAppSupportDir, "GET_APP_SUPPORT_DIR", "getAppSupportDir", I::nothing},
    {A::downloadToPath, "DOWNLOAD_TO_PATH", "downloadToPath", I::message},
    {A::extractZip, "EXTRACT_ZIP", "extractZip", I::message},
    {A::listDir, "LIST_DIR", "listDir", I::message},
    {A::deletePath, "DELETE_PATH", "deletePath", I::message},
    {A::spawnDetachedProcess, "SPAWN_DETACHED_PROCESS", "spawnDetachedProcess", I::message},
    {A::exitApp, "EXIT_APP", "exitApp", I::message},
};

static_assert(std::size(info) == bridgeActionCount, "one entry per action");

constexpr bool inDeclarationOrder() {
    for (std::size_t i = 0; i < std::size(info); ++i)
        if (static_cast<std::size_t>(info[i].action) != i) return false;
    return true;
}
static_assert(inDeclarationOrder(), "entries in declaration order");

const ActionInfo& infoOf(BridgeActionFromSdk action) { return info[static_cast<std::size_t>(action)]; }

}  // namespace

const std::array<BridgeActionFromSdk, bridgeActionCount>& allBridgeActions() {
    static const auto all = [] {
        std::array<BridgeActionFromSdk, bridgeActionCount> actions{};
        for (std::size_t i = 0; i < actions.size(); ++i) actions[i] = info[i].action;
        return actions;
    }();
    return all;
}

HandlerInput handlerInput(BridgeActionFromSdk action) { return infoOf(action).input; }

std::string_view wireString(BridgeActionFromSdk action) { return infoOf(action).wire; }

std::string_view valueName(BridgeActionFromSdk action) { return infoOf(action).name; }

std::string toString(BridgeActionFromSdk action) {
    return "BridgeActionFromSdk." + std::string(valueName(action));
}

template <>
std::optional<BridgeActionFromSdk> fromWire<BridgeActionFromSdk>(std::string_view text) {
    for (const ActionInfo& entry : info)
        if (entry.wire == text) return entry.action;
    return std::nullopt;
}

}  // namespace brevina
