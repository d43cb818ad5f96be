// The desktop's manual proxy settings, for WebKit, with the loopback hosts
// always bypassed.
//
// WebKit's network process reads the system's proxy settings itself. The
// environment's reach it with the loopback hosts added to no_proxy (see
// keepLoopbackOffEnvironmentProxies); GNOME's settings (GSettings
// "org.gnome.system.proxy", which GIO follows in a GNOME session) carry their
// own ignore list, which a user may have emptied. So in a GNOME session whose
// proxy mode is "manual", the web view gets those same proxies as custom
// settings, with the loopback hosts added to the ignore list. Any other mode
// ("none", or "auto" with a PAC file) is left to WebKit as it is.
//
// For the application's main thread, when the network session is made.
#pragma once

#include <webkit/webkit.h>

#include <string>
#include <vector>

namespace brevina {

// The desktop's manual proxies as WebKit settings, or null when the session
// is not GNOME's or its proxy mode is not "manual". Free with
// webkit_network_proxy_settings_free.
WebKitNetworkProxySettings* desktopManualProxySettings();

// The ignore list given to WebKit: the desktop's entries, then the loopback hosts.
std::vector<std::string> ignoreHostsWithLoopback(std::vector<std::string> desktopEntries);

}  // namespace brevina
