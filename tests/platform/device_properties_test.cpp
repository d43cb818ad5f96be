// Device properties on Linux, read from a prepared root and from the real machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <fstream>

#include "app/platform/device_properties.h"
#include "app/platform/system_guid.h"
#include "tests/support/test_files.h"
#include "tests/support/run_loop.h"
#include "tests/support/temp_dir.h"

using namespace brevina;
using namespace brevina::platform;

namespace {

// Checks the machine properties reported as JSON and the GUID derived from a machine id. This
// helper holds the contract on keys and value types, and the tests apply it to a prepared root, an
// empty root and the real machine before checking values. A prepared root replaces the system
// files, but the host name and processor count are still compared with the running system.
void expectPropertyTypes(const Json& p) {
    for (const char* key : {"computerName", "hostName", "arch", "model", "modelName", "kernelVersion", "osRelease"}) {
        SCOPED_TRACE(key);
        // Must stop here on a missing key, because operator[] on a const Json requires the key to
        // exist. The assertion leaves only this helper; the calling test goes on.
        ASSERT_TRUE(p.contains(key));
        EXPECT_TRUE(p[key].is_string());
    }
    for (const char* key :
         {"majorVersion", "minorVersion", "patchVersion", "activeCPUs", "memorySize", "cpuFrequency"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(p.contains(key));
        EXPECT_TRUE(p[key].is_number_integer());
    }
    // The one optional key: it is left out when there is no usable machine id.
    if (p.contains("systemGUID")) EXPECT_TRUE(p["systemGUID"].is_string());
}

std::string thisHostName() {
    // The zeroed buffer is one byte longer than the length passed on, so the name stays terminated
    // even if it is cut.
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

}  // namespace

TEST(SystemGuid, IsAnUpperCaseVersion4UuidDerivedFromTheMachineId) {
    struct Case {
        const char* name;
        std::string machineId;
        std::optional<std::string> guid;
    };
    // The id is 32 hex digits, with or without a newline. The all-zero id is well formed but still
    // refused, and the last case has the right length, so only its final digit can rule it out.
    const Case cases[] = {
        {"known answer", "0123456789abcdef0123456789abcdef\n", "8C2B6A21-6E47-4F43-A1FD-E46404B0FD0F"},
        {"upper-case hex reads the same", "0123456789ABCDEF0123456789ABCDEF", "8C2B6A21-6E47-4F43-A1FD-E46404B0FD0F"},
        {"empty file", "", std::nullopt},
        {"uninitialised", "uninitialized\n", std::nullopt},
        {"all zero", std::string(32, '0'), std::nullopt},
        {"too short", "0123456789abcdef", std::nullopt},
        {"not hex", std::string(31, 'a') + "g", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(applicationSpecificMachineGuid(c.machineId), c.guid);
    }
    // Never the machine id itself.
    EXPECT_NE(applicationSpecificMachineGuid("0123456789abcdef0123456789abcdef"), "01234567-89AB-CDEF-0123-456789ABCDEF");
}

TEST(LinuxDeviceInfo, ReadsThePropertiesFromTheSystemFiles) {
    test::TempDir root;
    test::writeFile(root.path() / "etc/machine-info", "ICON_NAME=computer-laptop\nPRETTY_HOSTNAME=\"Ada's Laptop\"\n");
    test::writeFile(root.path() / "etc/os-release", "NAME=Ubuntu\nVERSION_ID=\"22.04\"\nPRETTY_NAME=\"Ubuntu 22.04.3 LTS\"\n");
    test::writeFile(root.path() / "etc/machine-id", "0123456789abcdef0123456789abcdef\n");
    test::writeFile(root.path() / "sys/class/dmi/id/product_name", "20XW0055GE\n");
    test::writeFile(root.path() / "sys/class/dmi/id/product_family", "ThinkPad X1 Carbon Gen 9\n");
    test::writeFile(root.path() / "proc/meminfo", "MemTotal:       16318480 kB\nMemFree:         1000 kB\n");
    test::writeFile(root.path() / "sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "4700000\n");

    // The temporary service lives until the end of this full expression, so it outlasts the task
    // that runs on it.
    const Json p = test::runTask(LinuxDeviceInfoService(root.path()).deviceProperties());
    expectPropertyTypes(p);
    EXPECT_EQ(p["computerName"], "Ada's Laptop");
    EXPECT_EQ(p["hostName"], thisHostName());
    EXPECT_EQ(p["model"], "20XW0055GE");
    EXPECT_EQ(p["modelName"], "ThinkPad X1 Carbon Gen 9");
    EXPECT_EQ(p["osRelease"], "Ubuntu 22.04.3 LTS");
    // VERSION_ID 22.04 gives 22 and 4, and its absent third part gives 0. The 3 in PRETTY_NAME is
    // not used.
    EXPECT_EQ(p["majorVersion"], 22);
    EXPECT_EQ(p["minorVersion"], 4);
    EXPECT_EQ(p["patchVersion"], 0);
    // meminfo counts in units of 1024 bytes. The LL suffix keeps the product, 16710123520, from
    // overflowing a 32-bit int.
    EXPECT_EQ(p["memorySize"], 16318480LL * 1024);
    // The file holds kHz and the property MHz: 4700000 becomes 4700.
    EXPECT_EQ(p["cpuFrequency"], 4700);
    EXPECT_EQ(p["activeCPUs"], sysconf(_SC_NPROCESSORS_ONLN));
    EXPECT_EQ(p["systemGUID"], "8C2B6A21-6E47-4F43-A1FD-E46404B0FD0F");
}

// Nothing exists under this root, so the fallbacks show: the host name stands in for the computer
// name, the frequency is 0, and the memory size is still positive.
TEST(LinuxDeviceInfo, KeepsTheKeyTypesWhenTheFilesAreMissing) {
    test::TempDir root;
    const Json p = LinuxDeviceInfoService(root.path()).readNow();
    expectPropertyTypes(p);
    EXPECT_EQ(p["computerName"], thisHostName());
    EXPECT_EQ(p["cpuFrequency"], 0);
    EXPECT_GT(p["memorySize"].get<std::int64_t>(), 0);
    EXPECT_FALSE(p.contains("systemGUID"));
}

// A machine without a usable id passes as well: both lookups at the end then default to an empty
// string and compare equal.
TEST(LinuxDeviceInfo, TheRealMachineGivesEveryKeyWithItsType) {
    const Json p = test::runTask(DeviceInfoService::platformDefault().deviceProperties());
    expectPropertyTypes(p);
    EXPECT_GT(p["activeCPUs"].get<std::int64_t>(), 0);
    // Stable from one query to the next.
    EXPECT_EQ(p.value("systemGUID", ""), LinuxDeviceInfoService().readNow().value("systemGUID", ""));
}
