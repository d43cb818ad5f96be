// Whether the machine has a usable network, as GLib's network monitor
// (GNetworkMonitor) tells it: false when it knows of no route to the
// internet. The value follows the monitor's "network-changed" signal.
//
// Owned by the application's main context: made, read and changed there
// (the monitor emits its signal in the context it was first asked in).
#pragma once

#include <gio/gio.h>

#include "app/runtime/observable.h"

namespace brevina {

class NetworkReachability {
public:
    // The process-wide value, on GLib's default network monitor.
    static NetworkReachability& instance();

    explicit NetworkReachability(GNetworkMonitor* monitor);
    ~NetworkReachability();
    NetworkReachability(const NetworkReachability&) = delete;
    NetworkReachability& operator=(const NetworkReachability&) = delete;

    Observable<bool>& available() { return m_available; }

private:
    GNetworkMonitor* m_monitor;
    gulong m_handler = 0;
    Observable<bool> m_available;
};

}  // namespace brevina
