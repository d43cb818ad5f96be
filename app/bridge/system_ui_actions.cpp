#include "app/bridge/system_ui_actions.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <stdexcept>
#include <string>

#include "app/bridge/bridge_dispatcher.h"
#include "app/bridge/handler_reply.h"
#include "app/bridge/payload_fields.h"
#include "app/logging/logger.h"
#include "app/platform/device_channels.h"
#include "app/platform/method_channel.h"
#include "app/platform/process_exit.h"
#include "app/platform/url_launcher.h"
#include "app/platform/window_controls.h"
#include "app/runtime/async_scope.h"
#include "app/runtime/clock.h"
#include "app/storage/log_file_sink.h"

namespace brevina {

namespace {

constexpr std::int64_t maximumExitDelayMs = 60000;

// "[a, b]"
std::string bracketedList(const std::vector<std::string>& names) {
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
    return text + "]";
}

bool isImmersive(const std::string& mode) {
    return mode == "immersive" || mode == "immersiveSticky" || mode == "leanBack";
}

platform::LaunchMode launchMode(const std::string& mode) {
    if (mode == "inAppWebView") return platform::LaunchMode::inAppWebView;
    if (mode == "inAppBrowserView") return platform::LaunchMode::inAppBrowserView;
    if (mode == "platformDefault") return platform::LaunchMode::platformDefault;
    return platform::LaunchMode::externalApplication;
}

// The URI's scheme in lower case ("" for a reference without one). A text
// that is not a URI reference raises.
std::string uriScheme(const std::string& url) {
    char* scheme = nullptr;
    GError* error = nullptr;
    if (!g_uri_split(url.c_str(), G_URI_FLAGS_NONE, &scheme, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     &error)) {
        std::string message = error->message;
        g_error_free(error);
        throw std::invalid_argument("Invalid URL: " + message);
    }
    std::string text = scheme ? scheme : "";
    g_free(scheme);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// ---- the wake-lock channel ----

struct WakelockCall {
    BridgeActionFromSdk action;
    std::string_view method;
    LogLevel resultLevel;
    std::string resultPrefix;
    std::string errorLine;
};

// Asks the host to hold or release the display wake lock. A missing channel
// or a platform error replies {"success": false}; other errors leave as a
// failure reply.
Task<ActionReply> callWakelockChannel(WakelockCall call) {
    platform::MethodChannel channel{std::string(platform::channels::wakelock)};
    const platform::MethodReply reply = co_await channel.invoke(std::string(call.method));
    switch (reply.kind()) {
    case platform::MethodReply::Kind::success: {
        const Json& result = reply.result();
        if (!result.is_null() && !result.is_boolean())
            throw std::runtime_error(std::string("Expected a boolean, got ") + result.type_name());
        Logger::log(call.resultLevel, LogTag::wakelock, call.resultPrefix + "(result=" + result.dump() + ")");
        co_return Json{{"success", result.is_boolean() && result.get<bool>()}};
    }
    case platform::MethodReply::Kind::error:
        Logger::error(LogTag::wakelock, call.errorLine, reply.error().text());
        break;
    case platform::MethodReply::Kind::notImplemented:
        Logger::warn(LogTag::wakelock, std::string(platform::channels::wakelock) + " not available on this platform");
        break;
    }
    co_return Json{{"success", false}};
}

// The status the process ends with: a code of 0 to 255 as it is. The system
// keeps only the low eight bits, so any other code (256 would read as 0,
// success) ends with 255: a code other than 0 never reads as success.
int exitStatus(std::int64_t code) { return code >= 0 && code <= 255 ? static_cast<int>(code) : 255; }

// Logs the exit line and ends the process. Lines still waiting for the log
// file are written first, so the reason of the exit is on record.
Task<void> terminateProcess(std::int64_t code, std::string line) {
    Logger::info(LogTag::bridge, line);
    if (LogFileSink::instance().isInitialized()) {
        try {
            co_await LogFileSink::instance().flush();
        } catch (...) {
            // Exiting matters more than the last lines.
        }
    }
    platform::ProcessExit::current().exitNow(exitStatus(code));
}

}  // namespace

Task<ActionReply> handleSetPreferredOrientations(BridgeDispatcher&, ActionInput input) {
    const std::vector<std::string> names = stringListMember(payloadObject(input.message), "orientations");
    // A desktop window has no orientation to lock: the names are only recorded.
    Logger::info(LogTag::bridge, "SET_PREFERRED_ORIENTATIONS: " + bracketedList(names));
    co_return successReply();
}

Task<ActionReply> handleSetSystemUiMode(BridgeDispatcher&, ActionInput input) {
    const Json& payload = payloadObject(input.message);
    const std::string mode = stringMember(payload, "mode", "edgeToEdge");
    const std::vector<std::string> overlays = stringListMember(payload, "overlays");

    if (mode == "manual") {
        const bool anyOverlay = std::any_of(overlays.begin(), overlays.end(),
                                            [](const std::string& name) { return name == "top" || name == "bottom"; });
        if (!anyOverlay) throw std::invalid_argument("The manual system UI mode needs a list of overlays");
        // Which bars show is not the window's business on a desktop.
    } else {
        platform::WindowControls::current().setFullScreen(isImmersive(mode) ? platform::FullScreen::enter
                                                                            : platform::FullScreen::leave);
    }
    Logger::info(LogTag::bridge, "SET_SYSTEM_UI_MODE: mode=" + mode + ", overlays=" + bracketedList(overlays));
    co_return successReply();
}

Task<ActionReply> handleSetSystemUiOverlayStyle(BridgeDispatcher&, ActionInput input) {
    const std::string brightness = stringMember(payloadObject(input.message), "brightness", "light");
    // A desktop has no status or navigation bar to restyle.
    Logger::info(LogTag::bridge, "SET_SYSTEM_UI_OVERLAY_STYLE: brightness=" + brightness);
    co_return successReply();
}

Task<ActionReply> handleGetSafeAreaInsets(BridgeDispatcher&, ActionInput) {
    try {
        const platform::SafeAreaInsets insets = platform::WindowControls::current().safeAreaInsets();
        co_return Json{{"top", insets.top}, {"bottom", insets.bottom}, {"left", insets.left}, {"right", insets.right}};
    } catch (const std::exception& error) {
        Logger::error(LogTag::bridge, "GET_SAFE_AREA_INSETS", error);
    }
    co_return Json{{"top", 0}, {"bottom", 0}, {"left", 0}, {"right", 0}};
}

Task<ActionReply> handleHapticFeedback(BridgeDispatcher&, ActionInput input) {
    // Read for its type check only: a desktop has no haptic engine.
    (void)stringMember(payloadObject(input.message), "type", "medium");
    co_return successReply();
}

Task<ActionReply> handleLaunchUrl(BridgeDispatcher&, ActionInput input) {
    const Json& payload = payloadObject(input.message);
    const std::optional<std::string> url = nonEmptyStringMember(payload, "url");
    if (!url) co_return failureReply("Missing \"url\" in payload");
    const std::string scheme = uriScheme(*url);
    const platform::LaunchMode mode = launchMode(stringMember(payload, "mode", "externalApplication"));
    const bool inApp = mode == platform::LaunchMode::inAppWebView || mode == platform::LaunchMode::inAppBrowserView;
    if (inApp && scheme != "https" && scheme != "http")
        throw std::invalid_argument("To use an in-app web view, you must provide an http(s) URL.");
    const bool launched = co_await platform::UrlLauncher::current().launch(*url, mode);
    co_return Json{{"success", launched}};
}

Task<ActionReply> handleRequestInAppReview(BridgeDispatcher&, ActionInput) {
    // No store review prompt exists on this platform.
    Logger::info(LogTag::bridge, "[Review] isAvailable=false");
    co_return Json{{"success", false}, {"available", false}};
}

Task<ActionReply> handleEnableWakelock(BridgeDispatcher&, ActionInput) {
    WakelockCall call{BridgeActionFromSdk::enableWakelock, platform::channels::enableWakelock, LogLevel::success,
                      "Wakelock enabled ", "Failed to enable wakelock"};
    ActionReply reply = co_await callWakelockChannel(std::move(call));
    co_return reply;
}

Task<ActionReply> handleDisableWakelock(BridgeDispatcher&, ActionInput) {
    WakelockCall call{BridgeActionFromSdk::disableWakelock, platform::channels::disableWakelock, LogLevel::info,
                      "Wakelock disabled ", "Failed to disable wakelock"};
    ActionReply reply = co_await callWakelockChannel(std::move(call));
    co_return reply;
}

Task<ActionReply> handleExitApp(BridgeDispatcher&, ActionInput input) {
    const Json& payload = payloadObject(input.message);
    const std::int64_t delayMs = integerMember(payload, "delayMs", 0);
    const std::int64_t code = integerMember(payload, "code", 0);
    const std::string reason = stringMember(payload, "reason", "");

    const std::int64_t timerDelay = std::clamp<std::int64_t>(delayMs, 0, maximumExitDelayMs);
    std::string line = "EXIT_APP: terminating process (code=" + std::to_string(code) +
                       ", delayMs=" + std::to_string(delayMs) + ", reason=" + reason + ")";
    // The timer lives until it fires: a requested exit cannot be taken back.
    Clock::current().startTimer(Millis(timerDelay), [code, line = std::move(line)] {
        spawn(terminateProcess(code, line), "EXIT_APP");
    });
    co_return Json{{"success", true}, {"delayMs", delayMs}, {"code", code}};
}

std::vector<ActionRow> systemUiActionRows() {
    // Payload errors become failure replies, except for EXIT_APP, which lets them fail the call.
    const ArgumentErrors reply = ArgumentErrors::replyFailure;
    return {
        {BridgeActionFromSdk::setPreferredOrientations, replyingFailures(handleSetPreferredOrientations, reply)},
        {BridgeActionFromSdk::setSystemUiMode, replyingFailures(handleSetSystemUiMode, reply)},
        {BridgeActionFromSdk::setSystemUiOverlayStyle, replyingFailures(handleSetSystemUiOverlayStyle, reply)},
        {BridgeActionFromSdk::getSafeAreaInsets, handleGetSafeAreaInsets},
        {BridgeActionFromSdk::hapticFeedback, replyingFailures(handleHapticFeedback, reply)},
        {BridgeActionFromSdk::launchUrl, replyingFailures(handleLaunchUrl, reply)},
        {BridgeActionFromSdk::requestInAppReview, replyingFailures(handleRequestInAppReview, reply)},
        {BridgeActionFromSdk::enableWakelock, replyingFailures(handleEnableWakelock, reply)},
        {BridgeActionFromSdk::disableWakelock, replyingFailures(handleDisableWakelock, reply)},
        {BridgeActionFromSdk::exitApp, handleExitApp},
    };
}

}  // namespace brevina
