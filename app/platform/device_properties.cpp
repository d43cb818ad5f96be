/*
 * Gathers the device's properties from system calls and small text files below a root directory
 * into one JSON object. The asynchronous entry runs the synchronous reader on a worker and awaits
 * its result. The file helpers turn an unreadable file into empty text, so a missing source leads
 * to a fallback or an empty or zero value rather than an exception.
 */
#include "app/platform/device_properties.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/platform/system_guid.h"
#include "app/runtime/worker.h"

namespace brevina::platform {

namespace {

std::string trim(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Blank text has no first character to keep, and npos must not reach substr.
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::optional<std::string> readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return content.str();
}

std::string readLine(const std::filesystem::path& path) {
    return trim(readText(path).value_or(""));
}

// The value of KEY=VALUE in an os-release style file, quotes removed.
std::string assignment(const std::filesystem::path& path, std::string_view key) {
    // An unreadable file becomes an empty stream, so the loop finds no line and the result is
    // empty.
    std::istringstream lines(readText(path).value_or(""));
    std::string line;
    while (std::getline(lines, line)) {
        // The length test comes first so that line[key.size()] exists. The '=' test keeps a key
        // from matching a longer one: "VERSION" does not match "VERSION_ID=12".
        if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != '=') continue;
        std::string value = trim(line.substr(key.size() + 1));
        // At least two characters are needed, or a lone quote would count as both the opening and
        // the closing one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return "";
}

// The first three dot-separated numbers of a version text ("12", "22.04", "6.1.0-13-amd64").
std::vector<std::int64_t> versionNumbers(const std::string& text) {
    std::vector<std::int64_t> parts;
    std::size_t pos = 0;
    // A part must begin with a digit, so text without a leading number gives 0, 0, 0.
    while (parts.size() < 3 && pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        std::int64_t n = 0;
        // Digits stop being taken once n reaches INT32_MAX, which keeps the multiplication far
        // below the 64-bit limit. The digits left over are not a dot, so parsing ends after that
        // part.
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && n < INT32_MAX)
            n = n * 10 + (text[pos++] - '0');
        parts.push_back(n);
        if (pos < text.size() && text[pos] == '.') ++pos;
        else break;
    }
    // Missing parts become 0, so callers can index 0 to 2: "22.04" gives 22, 4, 0 and
    // "6.1.0-13-amd64" gives 6, 1, 0.
    parts.resize(3, 0);
    return parts;
}

std::int64_t memTotalBytes(const std::filesystem::path& meminfo) {
    std::istringstream lines(readText(meminfo).value_or(""));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("MemTotal:", 0) != 0) continue;
        // "MemTotal:" is 9 characters long, and the number after it counts KiB: 16384 gives
        // 16,777,216 bytes.
        std::istringstream fields(line.substr(9));
        std::int64_t kib = 0;
        fields >> kib;
        return kib * 1024;
    }
    // Reached when the file is unreadable or has no MemTotal line. sysconf gives -1 for a value it
    // cannot tell, hence the checks before multiplying.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? static_cast<std::int64_t>(pages) * pageSize : 0;
}

std::int64_t cpuFrequencyMHz(const std::filesystem::path& root) {
    const auto cpufreq = root / "sys/devices/system/cpu/cpu0/cpufreq";
    for (const char* name : {"cpuinfo_max_freq", "scaling_max_freq"}) {
        const std::string khz = readLine(cpufreq / name);
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(khz.data(), khz.data() + khz.size(), value);
        // The files hold kHz, so 3600000 gives 3600. A missing or empty file fails to parse, and
        // the next name is tried.
        if (error == std::errc() && end != khz.data()) return value / 1000;
    }
    return 0;
}

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // The last byte is kept out of the call and stays zero, so the name is terminated even if it
    // was cut short.
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

}  // namespace

DeviceInfoService& DeviceInfoService::platformDefault() {
    static LinuxDeviceInfoService service;
    return service;
}

Task<Json> LinuxDeviceInfoService::deviceProperties() {
    // The lambda copies the root and builds a service of its own, so the work on the worker does
    // not depend on this object's lifetime.
    auto read = [root = m_root] { return LinuxDeviceInfoService(root).readNow(); };
    Json properties = co_await runOnWorker(read);
    co_return properties;
}

Json LinuxDeviceInfoService::readNow() const {
    // Zero-initialised, so the fields read as empty strings if uname fails.
    struct utsname names {};
    uname(&names);
    const auto dmi = m_root / "sys/class/dmi/id";
    const auto osRelease = m_root / "etc/os-release";

    const std::string host = hostName();
    std::string computerName = assignment(m_root / "etc/machine-info", "PRETTY_HOSTNAME");
    if (computerName.empty()) computerName = host;

    const std::string productName = readLine(dmi / "product_name");
    std::string modelName = readLine(dmi / "product_family");
    // trim removes the joining space when the vendor or the product name is empty.
    if (modelName.empty()) modelName = trim(readLine(dmi / "sys_vendor") + " " + productName);

    std::string osReleaseText = assignment(osRelease, "PRETTY_NAME");
    if (osReleaseText.empty()) osReleaseText = std::string(names.sysname) + " " + names.release;
    std::string versionText = assignment(osRelease, "VERSION_ID");
    // Without VERSION_ID the three version numbers come from the kernel release instead.
    if (versionText.empty()) versionText = names.release;
    const auto version = versionNumbers(versionText);

    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);

    Json properties = Json::object();
    properties["computerName"] = computerName;
    properties["hostName"] = host;
    properties["arch"] = names.machine;
    properties["model"] = productName;
    properties["modelName"] = modelName;
    properties["kernelVersion"] = std::string(names.sysname) + " " + names.release + " " + names.version;
    properties["osRelease"] = osReleaseText;
    properties["majorVersion"] = version[0];
    properties["minorVersion"] = version[1];
    properties["patchVersion"] = version[2];
    // sysconf can give -1, so the count is held to at least 1.
    properties["activeCPUs"] = static_cast<std::int64_t>(cpus > 0 ? cpus : 1);
    properties["memorySize"] = memTotalBytes(m_root / "proc/meminfo");
    properties["cpuFrequency"] = cpuFrequencyMHz(m_root);
    // The key is left out, not set to null, when the id cannot be read or yields no GUID.
    if (auto machineId = readText(m_root / "etc/machine-id"))
        if (auto guid = applicationSpecificMachineGuid(*machineId)) properties["systemGUID"] = *guid;
    return properties;
}

}  // namespace brevina::platform
