// DeviceInfoService: the device's property map, as the device-information
// queries of the bridge read it. Keys and types:
//   computerName, hostName, arch, model, modelName, kernelVersion, osRelease: strings
//   majorVersion, minorVersion, patchVersion, activeCPUs, memorySize (bytes),
//   cpuFrequency (MHz, 0 when unknown): integers
//   systemGUID: string, absent when it cannot be derived.
#pragma once

#include <filesystem>

#include "app/platform/replaceable.h"
#include "app/runtime/json.h"
#include "app/runtime/task.h"

namespace brevina::platform {

class DeviceInfoService : public Replaceable<DeviceInfoService> {
public:
    virtual ~DeviceInfoService() = default;
    // A fresh property map; may raise.
    [[nodiscard]] virtual Task<Json> deviceProperties() = 0;

    static DeviceInfoService& platformDefault();
};

// Reads uname, gethostname, sysconf and, below `root`, /etc/machine-info,
// /etc/os-release, /etc/machine-id, /sys/class/dmi/id, /proc/meminfo and
// cpufreq. The files are read on a worker.
class LinuxDeviceInfoService final : public DeviceInfoService {
public:
    explicit LinuxDeviceInfoService(std::filesystem::path root = "/") : m_root(std::move(root)) {}
    [[nodiscard]] Task<Json> deviceProperties() override;

    // The same, synchronously.
    Json readNow() const;

private:
    std::filesystem::path m_root;
};

}  // namespace brevina::platform
