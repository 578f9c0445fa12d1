/*
 * Folds a GNetworkMonitor's availability and metering into one status number and refreshes it
 * whenever the monitor signals a change.
 */
#include "desktop/net/gioReachability.h"

namespace corva {

GioReachability::GioReachability() : GioReachability(g_network_monitor_get_default()) {}

GioReachability::GioReachability(GNetworkMonitor* monitor) : m_monitor(monitor) {
  m_status = statusOf(g_network_monitor_get_network_available(m_monitor.get()),
                      g_network_monitor_get_network_metered(m_monitor.get()));
  // Both signals lead to update(), which rereads both properties, so it makes no difference which
  // one changed.
  auto onNetworkChanged = +[](GNetworkMonitor*, gboolean, gpointer self) {
    static_cast<GioReachability*>(self)->update();
  };
  auto onMeteredChanged =
      +[](GObject*, GParamSpec*, gpointer self) { static_cast<GioReachability*>(self)->update(); };
  g_signal_connect(m_monitor.get(), "network-changed", G_CALLBACK(onNetworkChanged), this);
  g_signal_connect(m_monitor.get(), "notify::network-metered", G_CALLBACK(onMeteredChanged), this);
}

// The handlers carry this as their data, so disconnecting them here keeps a later signal from
// reaching a destroyed object.
GioReachability::~GioReachability() { g_signal_handlers_disconnect_by_data(m_monitor.get(), this); }

void GioReachability::update() {
  int status = statusOf(g_network_monitor_get_network_available(m_monitor.get()),
                        g_network_monitor_get_network_metered(m_monitor.get()));
  // The monitor signals every change of the routes; observers hear only a new status.
  if (m_status.exchange(status) != status) notifyObservers(status);
}

}  // namespace corva
