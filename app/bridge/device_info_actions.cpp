/*
 * Answers the page's questions about the device and the application. The device ID and device info
 * handlers share one property map, which deviceProperties fetches, checks and keeps for later
 * calls. Storage space and display count go through queryDeviceChannel, which turns a failed or
 * unsupported channel call into the query's fallback. The remaining handlers read a platform or
 * application service directly, or reply a constant. deviceInfoActionRows ties each handler to its
 * action.
 */
#include "app/bridge/device_info_actions.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <stdexcept>
#include <string>

#include "app/bridge/bridge_dispatcher.h"
#include "app/bridge/handler_reply.h"
#include "app/config/app_variant.h"
#include "app/logging/logger.h"
#include "app/platform/device_channels.h"
#include "app/platform/device_properties.h"
#include "app/platform/method_channel.h"
#include "app/platform/network_addresses.h"
#include "app/platform/package_info.h"
#include "app/platform/uptime.h"
#include "app/server/file_server.h"

namespace brevina {

namespace {

constexpr const char* platformName = "linux";

// ---- device properties ----

// The property map of the device-information service in force, fetched once.
struct KeptProperties {
    // The generation the map was fetched under; it means nothing while `map` is absent, so the
    // initial 0 cannot pass for a match.
    unsigned serviceGeneration = 0;
    std::optional<Json> map;
};

KeptProperties& kept() {
    static KeptProperties properties;
    return properties;
}

// Runs before a map is kept, so the kept map has these strings and integers with the right types.
// Only systemGUID may be missing or null, which handleGetDeviceId has to deal with itself.
void checkDeviceProperties(const Json& map) {
    if (!map.is_object()) throw std::runtime_error("The device properties are not a map");
    for (const char* key : {"computerName", "hostName", "arch", "model", "modelName", "kernelVersion", "osRelease"}) {
        auto it = map.find(key);
        if (it == map.end() || !it->is_string())
            throw std::runtime_error(std::string("Device property \"") + key + "\" is missing or not a string");
    }
    for (const char* key :
         {"majorVersion", "minorVersion", "patchVersion", "activeCPUs", "memorySize", "cpuFrequency"}) {
        auto it = map.find(key);
        if (it == map.end() || !it->is_number_integer())
            throw std::runtime_error(std::string("Device property \"") + key + "\" is missing or not an integer");
    }
    auto guid = map.find("systemGUID");
    if (guid != map.end() && !guid->is_null() && !guid->is_string())
        throw std::runtime_error("Device property \"systemGUID\" is not a string");
}

// The kept map, fetched on first use. Nothing is kept from a failed query.
Task<Json*> deviceProperties() {
    // Read before the query suspends: if the generation changes meanwhile, the result is stored
    // under the old number and the next call fetches again.
    const unsigned generation = platform::DeviceInfoService::generation();
    if (kept().map && kept().serviceGeneration == generation) co_return &*kept().map;
    // Calls that overlap before anything is kept each send their own query, and the last to finish
    // replaces the kept map.
    Json fetched = co_await platform::DeviceInfoService::current().deviceProperties();
    checkDeviceProperties(fetched);
    kept() = KeptProperties{generation, std::move(fetched)};
    // The pointer leads into the shared map, which a later fetch overwrites, so callers should
    // finish with it before they suspend again.
    co_return &*kept().map;
}

// ---- the device channel ----

struct ChannelQuery {
    // Used only for its wire string, which labels an exception in the log.
    BridgeActionFromSdk action;
    std::string_view method;
    // Replied when the channel gives null, an error, no implementation or an exception.
    std::int64_t fallback;
    std::string infoPrefix;
    std::string infoSuffix;
    std::string errorLine;
};

// Asks the host's device channel for an integer; every failure gives the fallback.
Task<ActionReply> queryDeviceChannel(ChannelQuery query) {
    std::exception_ptr failure;
    try {
        platform::MethodChannel channel{std::string(platform::channels::deviceSecurity)};
        const platform::MethodReply reply = co_await channel.invoke(std::string(query.method));
        switch (reply.kind()) {
        case platform::MethodReply::Kind::success: {
            const Json& result = reply.result();
            // Null is accepted as "no answer" and becomes the fallback below. A fraction such as
            // 2.5 raises, and the catch in this same function turns that into the fallback too.
            if (!result.is_null() && !result.is_number_integer())
                throw std::runtime_error(std::string("Expected an integer, got ") + result.type_name());
            // For storage, a result of 2048 logs "Available storage: 2048MB"; a null result logs
            // "nullMB" although the page gets -1.
            Logger::info(LogTag::devSecurity, query.infoPrefix + result.dump() + query.infoSuffix);
            co_return result.is_null() ? Json(query.fallback) : result;
        }
        case platform::MethodReply::Kind::error:
            Logger::error(LogTag::devSecurity, query.errorLine, reply.error().text());
            co_return Json(query.fallback);
        case platform::MethodReply::Kind::notImplemented:
            Logger::warn(LogTag::devSecurity, std::string(platform::channels::deviceSecurity) +
                                                  " not available on this platform");
            co_return Json(query.fallback);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached after an exception, or quietly with no failure set if the reply's kind is none of
    // the three above.
    if (failure) logHandlerError(wireString(query.action), failure);
    co_return Json(query.fallback);
}

}  // namespace

Task<ActionReply> handleGetDeviceId(BridgeDispatcher&, ActionInput) {
    Json* properties = co_await deviceProperties();
    auto guid = properties->find("systemGUID");
    // A map without a usable ID passes checkDeviceProperties, so the absent, null and empty cases
    // are caught here and fail the page's call.
    if (guid == properties->end() || !guid->is_string() || guid->get_ref<const std::string&>().empty())
        throw std::runtime_error(std::string("Failed to retrieve device ID on ") + platformName);
    std::string id = guid->get<std::string>();
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which a plain char may hold.
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
    co_return Json(id);
}

Task<ActionReply> handleGetDeviceInfo(BridgeDispatcher&, ActionInput) {
    // Outside the try, so a failed query fails the call. The "platform" entry is written into the
    // kept map itself; repeating it on later calls stores the same value.
    Json* properties = co_await deviceProperties();
    (*properties)["platform"] = platformName;
    // The page receives JSON values only: the map goes through its JSON text.
    try {
        co_return Json::parse(properties->dump());
    } catch (const std::exception& error) {
        // Dumping raises, for example, on a string that is not valid UTF-8; the page then gets an
        // object with just the platform name.
        Logger::error(LogTag::app, "Failed to encode device info", error);
    }
    co_return Json{{"platform", platformName}};
}

Task<ActionReply> handleGetAppVersion(BridgeDispatcher&, ActionInput) {
    co_return Json(platform::packageInfo().version);
}

Task<ActionReply> handleGetBuildNumber(BridgeDispatcher&, ActionInput) {
    co_return Json(platform::packageInfo().buildNumber);
}

Task<ActionReply> handleGetDeviceType(BridgeDispatcher&, ActionInput) { co_return Json("desktop"); }

Task<ActionReply> handleGetFixedProjectId(BridgeDispatcher&, ActionInput) {
    const std::optional<std::string>& id = AppVariant::instance().fixedProjectId();
    // No fixed project is replied as a JSON null, which is still a value, unlike an empty reply
    // that carries none.
    co_return id ? Json(*id) : Json(nullptr);
}

Task<ActionReply> handleGetLocalServerUrl(BridgeDispatcher&, ActionInput) {
    const std::optional<std::string> url = FileServer::instance().baseUrl();
    co_return url ? Json(*url) : Json(nullptr);
}

Task<ActionReply> handleGetSystemUptime(BridgeDispatcher&, ActionInput) {
    // An unreadable uptime is replied as 0, so the page cannot tell it from a real zero.
    co_return Json(platform::monotonicUptimeMillis().value_or(0));
}

Task<ActionReply> handleGetNetworkAddresses(BridgeDispatcher&, ActionInput) {
    Json records = Json::array();
    try {
        for (const platform::NetworkAddress& address : platform::listNetworkAddresses())
            records.push_back(Json{{"interface", address.interfaceName},
                                   {"address", address.address},
                                   {"type", address.isIPv4 ? "IPv4" : "IPv6"}});
    } catch (const std::exception& error) {
        Logger::error(LogTag::emulatorDetection, "getNetworkAddresses", error);
        // Drops records added before the failure, so the page gets a complete list or an empty
        // one, never a partial one.
        records = Json::array();
    }
    co_return records;
}

Task<ActionReply> handleGetSimulatorEnvironment(BridgeDispatcher&, ActionInput) { co_return Json::object(); }

Task<ActionReply> handleGetAvailableStorageMB(BridgeDispatcher&, ActionInput) {
    // The fallback -1 cannot be a real amount of space, so the page can recognise it as unknown.
    ChannelQuery query{BridgeActionFromSdk::getAvailableStorageMB, platform::channels::getAvailableStorageMB, -1,
                       "Available storage: ", "MB", "Failed to get available storage"};
    ActionReply reply = co_await queryDeviceChannel(std::move(query));
    co_return reply;
}

Task<ActionReply> handleGetDisplayCount(BridgeDispatcher&, ActionInput) {
    // Here the fallback looks like a real answer: a failed query reads as a single display, and
    // only the log shows the difference.
    ChannelQuery query{BridgeActionFromSdk::getDisplayCount, platform::channels::getDisplayCount, 1,
                       "Display count: ", "", "Failed to get display count"};
    ActionReply reply = co_await queryDeviceChannel(std::move(query));
    co_return reply;
}

// Replies the constant as a floating-point value without asking the platform.
Task<ActionReply> handleGetMonitorDiagonalInches(BridgeDispatcher&, ActionInput) { co_return Json(-1.0); }

// The handlers are listed bare, without the replyingFailures wrapper that the download actions
// use, so what they raise is not turned into a failure reply here.
std::vector<ActionRow> deviceInfoActionRows() {
    return {
        {BridgeActionFromSdk::getDeviceId, handleGetDeviceId},
        {BridgeActionFromSdk::getDeviceInfo, handleGetDeviceInfo},
        {BridgeActionFromSdk::getVersion, handleGetAppVersion},
        {BridgeActionFromSdk::getBuildNumber, handleGetBuildNumber},
        {BridgeActionFromSdk::getDeviceType, handleGetDeviceType},
        {BridgeActionFromSdk::getFixedProjectId, handleGetFixedProjectId},
        {BridgeActionFromSdk::getLocalServerUrl, handleGetLocalServerUrl},
        {BridgeActionFromSdk::getSystemUptime, handleGetSystemUptime},
        {BridgeActionFromSdk::getNetworkAddresses, handleGetNetworkAddresses},
        {BridgeActionFromSdk::getSimulatorEnvironment, handleGetSimulatorEnvironment},
        {BridgeActionFromSdk::getAvailableStorageMB, handleGetAvailableStorageMB},
        {BridgeActionFromSdk::getDisplayCount, handleGetDisplayCount},
        {BridgeActionFromSdk::getMonitorDiagonalInches, handleGetMonitorDiagonalInches},
    };
}

}  // namespace brevina
