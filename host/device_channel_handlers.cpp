/*
 * Dispatches each method call on its name and answers it through the host functions given at
 * construction, with a fallback where such a function is empty. Enabling and disabling the wake
 * lock share one cookie, which enabling stores and disabling hands back; the free space and
 * display queries keep no state.
 */
#include "host/device_channel_handlers.h"

#include "app/platform/device_channels.h"

namespace brevina::host {

using platform::MethodReply;
namespace channels = platform::channels;

MethodReply DeviceChannelHandlers::wakelock(const platform::MethodCall& call) {
    if (call.method == channels::enableWakelock) {
        // A second inhibition would overwrite the cookie, the only handle for releasing the first,
        // so a repeated enable just answers true.
        if (m_cookie != 0) return MethodReply::success(true);
        m_cookie = m_platform.inhibitIdle ? m_platform.inhibitIdle() : 0;
        // After a failure the cookie stays 0, so the answer is false and a later enable asks
        // again.
        return MethodReply::success(m_cookie != 0);
    }
    if (call.method == channels::disableWakelock) {
        if (m_cookie == 0) return MethodReply::success(true);
        if (m_platform.uninhibit) m_platform.uninhibit(m_cookie);
        m_cookie = 0;
        return MethodReply::success(true);
    }
    return MethodReply::notImplemented();
}

MethodReply DeviceChannelHandlers::deviceSecurity(const platform::MethodCall& call) {
    if (call.method == channels::getAvailableStorageMB)
        return MethodReply::success(m_platform.freeSpaceMiB ? m_platform.freeSpaceMiB() : -1);
    if (call.method == channels::getDisplayCount)
        return MethodReply::success(m_platform.displayCount ? m_platform.displayCount() : 0);
    return MethodReply::notImplemented();
}

void DeviceChannelHandlers::install(platform::InProcessMessenger& messenger) {
    messenger.setHandler(std::string(channels::wakelock),
                         platform::methodCallHandler([this](const platform::MethodCall& c) { return wakelock(c); }));
    messenger.setHandler(std::string(channels::deviceSecurity), platform::methodCallHandler(
                                                                    [this](const platform::MethodCall& c) {
                                                                        return deviceSecurity(c);
                                                                    }));
}

}  // namespace brevina::host
