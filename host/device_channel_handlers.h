// The host's answers on the two native method channels:
//   wakelock_channel:        "enableWakelock", "disableWakelock" -> boolean
//   device_security_channel: "getAvailableStorageMB", "getDisplayCount" -> integer
// Any other method name (compared exactly, case-sensitively) is not implemented.
// Keeping the display awake is an idle inhibition of the application, held
// while its cookie is not 0; at most one is held at a time.
#pragma once

#include <cstdint>
#include <functional>

#include "app/platform/binary_messenger.h"
#include "app/platform/method_channel.h"

namespace brevina::host {

class DeviceChannelHandlers {
public:
    struct Platform {
        std::function<unsigned()> inhibitIdle;           // a cookie, 0 on failure
        std::function<void(unsigned cookie)> uninhibit;
        std::function<std::int64_t()> freeSpaceMiB;      // -1 when unknown
        std::function<std::int64_t()> displayCount;
    };

    explicit DeviceChannelHandlers(Platform platform) : m_platform(std::move(platform)) {}

    platform::MethodReply wakelock(const platform::MethodCall& call);
    platform::MethodReply deviceSecurity(const platform::MethodCall& call);

    // Registers both channels on `messenger`; this object must outlive it.
    void install(platform::InProcessMessenger& messenger);

    bool wakelockHeld() const { return m_cookie != 0; }

private:
    Platform m_platform;
    unsigned m_cookie = 0;
};

}  // namespace brevina::host
