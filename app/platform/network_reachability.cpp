/*
 * Mirrors the network monitor's availability into an observable value, read once at the start and
 * then updated by the signal.
 */
#include "app/platform/network_reachability.h"

namespace brevina {

NetworkReachability& NetworkReachability::instance() {
    // Allocated and not deleted, so no destructor runs for it at program exit.
    static auto* reachability = new NetworkReachability(g_network_monitor_get_default());
    return *reachability;
}

NetworkReachability::NetworkReachability(GNetworkMonitor* monitor)
    : m_monitor(G_NETWORK_MONITOR(g_object_ref(monitor))),
      m_available(g_network_monitor_get_network_available(monitor) != FALSE) {
    auto changed = +[](GNetworkMonitor*, gboolean available, gpointer self) {
        static_cast<NetworkReachability*>(self)->m_available.set(available != FALSE);
    };
    m_handler = g_signal_connect(m_monitor, "network-changed", G_CALLBACK(changed), this);
}

NetworkReachability::~NetworkReachability() {
    // The handler holds a bare pointer to this object, so it must be disconnected before the
    // object goes.
    g_signal_handler_disconnect(m_monitor, m_handler);
    g_object_unref(m_monitor);
}

}  // namespace brevina
