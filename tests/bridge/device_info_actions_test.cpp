// The device and application information actions, with a fake device service
// and host channels, and with the real Linux services where no desktop is needed.
#include <gtest/gtest.h>

#include "app/bridge/device_info_actions.h"
#include "app/config/app_variant.h"
#include "app/platform/device_channels.h"
#include "app/platform/device_properties.h"
#include "app/platform/method_channel.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/storage/log_capture.h"

using namespace brevina;
using test::LogCapture;

namespace {

// The base map for the tests below. A test that needs a bad query copies it and spoils one key, so
// a failure has a single cause. The GUID is in upper case so that the lower-casing shows, and
// extraKey stands for a key that no action asks for by name.
Json validProperties() {
    return Json::parse(R"({
        "computerName": "Ada's Laptop", "hostName": "ada", "arch": "x86_64", "model": "20XW", "modelName": "ThinkPad",
        "kernelVersion": "Linux 6.1", "osRelease": "Debian GNU/Linux 12", "majorVersion": 12, "minorVersion": 0,
        "patchVersion": 0, "activeCPUs": 8, "memorySize": 17179869184, "cpuFrequency": 4700,
        "systemGUID": "8C2B6A21-6E47-4F43-A1FD-E46404B0FD0F", "extraKey": [1, 2]})");
}

// Answers with a given map (or raises) and counts the queries.
class FakeDeviceInfo : public platform::DeviceInfoService {
public:
    explicit FakeDeviceInfo(Json properties) : properties(std::move(properties)) {}
    Task<Json> deviceProperties() override {
        // Counted before the failure check, so a query that raises counts too. The map is returned
        // as a copy, which lets one fake answer several queries alike.
        ++queries;
        if (fail) throw std::runtime_error("device query failed");
        co_return properties;
    }
    Json properties;
    // Tests change this while the fake is installed, to let a failing service recover between two
    // calls.
    bool fail = false;
    int queries = 0;
};

class DeviceInfoActionsTest : public ::testing::Test {
protected:
    // Sends a message with an action and no payload. The result is an empty optional if the
    // dispatcher gives no reply, and an error raised by the action reaches the test as an
    // exception.
    std::optional<Json> callAction(const std::string& action) { return test::call(dispatcher, {{"action", action}}); }

    // GoogleTest builds a new fixture for each test, so no dispatcher is shared between tests.
    BridgeDispatcher dispatcher{std::make_shared<test::FakeWebView>(), {}};
};

}  // namespace

TEST_F(DeviceInfoActionsTest, DeviceIdIsTheGuidInLowerCase) {
    FakeDeviceInfo device(validProperties());
    platform::ScopedInstall<platform::DeviceInfoService> installed(device);
    EXPECT_EQ(callAction("GET_DEVICE_ID"), Json("8c2b6a21-6e47-4f43-a1fd-e46404b0fd0f"));
    // The second call has to give the same text without asking the fake again, which the query
    // count of 1 proves.
    EXPECT_EQ(callAction("GET_DEVICE_ID"), Json("8c2b6a21-6e47-4f43-a1fd-e46404b0fd0f"));
    EXPECT_EQ(device.queries, 1) << "the property map is kept for the life of the process";
}

TEST_F(DeviceInfoActionsTest, WithoutAGuidTheCallFails) {
    // An empty string and a null are both refused as a device ID, just like the absent key further
    // down.
    for (const Json& guid : {Json(""), Json(nullptr)}) {
        SCOPED_TRACE(guid.dump());
        Json properties = validProperties();
        properties["systemGUID"] = guid;
        FakeDeviceInfo device(properties);
        platform::ScopedInstall<platform::DeviceInfoService> installed(device);
        try {
            callAction("GET_DEVICE_ID");
            // Reached only if nothing was thrown. ADD_FAILURE records a failure without throwing,
            // so it can't be mistaken for the expected error in the catch below.
            ADD_FAILURE() << "the call should fail";
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), "Failed to retrieve device ID on linux");
        }
    }
    Json properties = validProperties();
    properties.erase("systemGUID");
    FakeDeviceInfo device(properties);
    platform::ScopedInstall<platform::DeviceInfoService> installed(device);
    EXPECT_THROW(callAction("GET_DEVICE_ID"), std::runtime_error);
    // GET_DEVICE_INFO still answers: the GUID may be absent.
    EXPECT_EQ((*callAction("GET_DEVICE_INFO"))["platform"], "linux");
}

TEST_F(DeviceInfoActionsTest, AMalformedOrFailedQueryFailsTheCallAndIsNotKept) {
    struct Case {
        const char* name;
        // Edits a fresh copy of the valid map in place, so the spoiled keys don't add up from case
        // to case.
        std::function<void(Json&)> spoil;
    };
    const Case cases[] = {
        {"missing string", [](Json& p) { p.erase("model"); }},
        {"integer as string", [](Json& p) { p["activeCPUs"] = "8"; }},
        {"real instead of integer", [](Json& p) { p["memorySize"] = 1.5; }},
        {"GUID of another type", [](Json& p) { p["systemGUID"] = 5; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json properties = validProperties();
        c.spoil(properties);
        FakeDeviceInfo device(properties);
        platform::ScopedInstall<platform::DeviceInfoService> installed(device);
        EXPECT_THROW(callAction("GET_DEVICE_INFO"), std::runtime_error);
        EXPECT_THROW(callAction("GET_DEVICE_ID"), std::runtime_error);
        // Two calls gave two queries. Had the malformed map been kept after the first call, the
        // count would be 1.
        EXPECT_EQ(device.queries, 2) << "a failed query is asked again";
    }
    FakeDeviceInfo device(validProperties());
    device.fail = true;
    platform::ScopedInstall<platform::DeviceInfoService> installed(device);
    EXPECT_THROW(callAction("GET_DEVICE_INFO"), std::runtime_error);
    // The same fake recovers, so the next call must query again instead of repeating the earlier
    // failure.
    device.fail = false;
    EXPECT_EQ((*callAction("GET_DEVICE_INFO"))["model"], "20XW");
}

TEST_F(DeviceInfoActionsTest, DeviceInfoIsTheMapWithPlatformLinux) {
    Json properties = validProperties();
    // A wrong platform is planted first, to show that the action overwrites the key and doesn't
    // just add it when it is absent.
    properties["platform"] = "macos";
    FakeDeviceInfo device(properties);
    platform::ScopedInstall<platform::DeviceInfoService> installed(device);
    Json expected = properties;
    expected["platform"] = "linux";
    EXPECT_EQ(callAction("GET_DEVICE_INFO"), expected) << "other keys pass through, platform is replaced";
}

TEST_F(DeviceInfoActionsTest, AValueJsonCannotCarryGivesThePlatformOnly) {
    LogCapture log;
    Json properties = validProperties();
    // The byte 0xFF never occurs in valid UTF-8, so the map can't be written as JSON text although
    // the value still has the expected string type. The space after \xff ends the hex escape; a
    // letter b directly after it would be read as another digit.
    properties["computerName"] = "bad \xff bytes";
    FakeDeviceInfo device(properties);
    platform::ScopedInstall<platform::DeviceInfoService> installed(device);
    // The whole map is given up, not just the bad key: the reply holds platform and nothing else.
    EXPECT_EQ(callAction("GET_DEVICE_INFO"), Json({{"platform", "linux"}}));
    EXPECT_EQ(log.matching("App [ERR] Failed to encode device info: ").size(), 1u);
}

TEST_F(DeviceInfoActionsTest, TheRealDeviceServiceAnswers) {
    // No fake is installed here, so the query goes to the default service of the machine that runs
    // the test.
    const Json info = *callAction("GET_DEVICE_INFO");
    EXPECT_EQ(info["platform"], "linux");
    EXPECT_TRUE(info["activeCPUs"].is_number_integer());
}

TEST_F(DeviceInfoActionsTest, FixedAnswers) {
    // The variant is a process-wide singleton. It is reset before the null project ID is checked
    // and again at the end, so the p-42 set below doesn't reach other tests.
    AppVariant::instance().apply(std::nullopt);
    const struct {
        const char* action;
        Json reply;
    } cases[] = {
        {"GET_APP_VERSION", BREVINA_APP_VERSION},
        {"GET_BUILD_NUMBER", BREVINA_BUILD_NUMBER},
        {"GET_DEVICE_TYPE", "desktop"},
        {"GET_FIXED_PROJECT_ID", nullptr},
        {"GET_LOCAL_SERVER_URL", nullptr},  // the file server has not started
        {"GET_SIMULATOR_ENVIRONMENT", Json::object()},
        {"GET_MONITOR_DIAGONAL_INCHES", -1.0},
    };
    // Capture starts after the reset above, so the check for no lines covers the action calls
    // alone.
    LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        EXPECT_EQ(callAction(c.action), c.reply);
    }
    EXPECT_TRUE(log.lines().empty());
    AppVariant::instance().apply(R"({"fixedProjectId": "p-42"})");
    EXPECT_EQ(callAction("GET_FIXED_PROJECT_ID"), Json("p-42"));
    AppVariant::instance().apply(std::nullopt);
}

TEST_F(DeviceInfoActionsTest, UptimeAndNetworkAddressesComeFromTheSystem) {
    const Json uptime = *callAction("GET_SYSTEM_UPTIME");
    ASSERT_TRUE(uptime.is_number_integer());
    EXPECT_GT(uptime.get<std::int64_t>(), 0);

    const Json addresses = *callAction("GET_NETWORK_ADDRESSES");
    ASSERT_TRUE(addresses.is_array());
    // A machine with no outside network may give an empty array, and the test then passes without
    // entering the loop. IPv4 loopback must not be listed.
    for (const Json& record : addresses) {
        EXPECT_EQ(record.size(), 3u);
        EXPECT_TRUE(record["interface"].is_string());
        EXPECT_NE(record["address"], "127.0.0.1");
        EXPECT_TRUE(record["type"] == "IPv4" || record["type"] == "IPv6");
    }
}

TEST_F(DeviceInfoActionsTest, WithoutAHostTheChannelQueriesGiveDefaults) {
    LogCapture log;
    EXPECT_EQ(callAction("GET_DISPLAY_COUNT"), Json(1));
    EXPECT_EQ(callAction("GET_AVAILABLE_STORAGE_MB"), Json(-1));
    // Two lines in all and two that match the warning below: each call logs it once and nothing
    // else is logged.
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.matching("DevSecurity [WRN] device_security_channel not available on this platform").size(), 2u);
}

TEST_F(DeviceInfoActionsTest, TheHostChannelAnswers) {
    LogCapture log;
    platform::InProcessMessenger host;
    platform::ScopedInstall<platform::BinaryMessenger> installed(host);
    // The handler captures both replies by reference, so it is registered once and each case below
    // only assigns new values.
    platform::MethodReply storageReply = platform::MethodReply::success(nullptr);
    platform::MethodReply displayReply = platform::MethodReply::success(nullptr);
    host.setHandler(std::string(platform::channels::deviceSecurity),
                    platform::methodCallHandler([&](const platform::MethodCall& call) {
                        if (call.method == platform::channels::getAvailableStorageMB) return storageReply;
                        if (call.method == platform::channels::getDisplayCount) return displayReply;
                        return platform::MethodReply::notImplemented();
                    }));
    struct Case {
        const char* name;
        platform::MethodReply reply;
        Json storage;
        Json displays;
        std::vector<std::string> lines;  // endings of the log lines, storage first
    };
    // Each reply is given to both methods, hence 20480 as a display count too. The defaults
    // differ, -1 for storage and 1 for displays, so a mix-up would show. A null reply counts as a
    // success and is logged as such, yet still gives the default. A value of the wrong type is
    // reported under the Bridge tag instead of DevSecurity.
    const Case cases[] = {
        {"values", platform::MethodReply::success(20480), 20480, 20480,
         {"DevSecurity [INF] Available storage: 20480MB", "DevSecurity [INF] Display count: 20480"}},
        {"zero displays pass on", platform::MethodReply::success(0), 0, 0,
         {"DevSecurity [INF] Available storage: 0MB", "DevSecurity [INF] Display count: 0"}},
        {"null gives the default", platform::MethodReply::success(nullptr), -1, 1,
         {"DevSecurity [INF] Available storage: nullMB", "DevSecurity [INF] Display count: null"}},
        {"platform error", platform::MethodReply::failure({"E", "no statvfs", nullptr}), -1, 1,
         {"DevSecurity [ERR] Failed to get available storage: E: no statvfs",
          "DevSecurity [ERR] Failed to get display count: E: no statvfs"}},
        {"not implemented", platform::MethodReply::notImplemented(), -1, 1,
         {"DevSecurity [WRN] device_security_channel not available on this platform",
          "DevSecurity [WRN] device_security_channel not available on this platform"}},
        {"wrong type", platform::MethodReply::success("many"), -1, 1,
         {"Bridge [ERR] GET_AVAILABLE_STORAGE_MB: Expected an integer, got string",
          "Bridge [ERR] GET_DISPLAY_COUNT: Expected an integer, got string"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A capture for this case alone, so that exactly two lines are expected each time.
        LogCapture log;
        storageReply = c.reply;
        displayReply = c.reply;
        EXPECT_EQ(callAction("GET_AVAILABLE_STORAGE_MB"), c.storage);
        EXPECT_EQ(callAction("GET_DISPLAY_COUNT"), c.displays);
        // ASSERT rather than EXPECT, because the loop below indexes both lines.
        ASSERT_EQ(log.lines().size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(log.lines()[i].ends_with(c.lines[i])) << log.lines()[i];
    }
}
