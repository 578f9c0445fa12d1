// The reachability port on GIO's GNetworkMonitor.
#pragma once
#include <gio/gio.h>

#include <atomic>

#include "desktop/gref.h"
#include "platform/reachability.h"

namespace corva {

// Made on the main thread; the monitor's change signals arrive there and update a status
// that currentStatus() reads from any thread, and observers hear of each new status there.
// A metered link stands for the mobile network.
class GioReachability : public Reachability {
 public:
  GioReachability();                                   // the system's monitor
  explicit GioReachability(GNetworkMonitor* monitor);  // another one (tests)
  ~GioReachability() override;
  GioReachability(const GioReachability&) = delete;
  GioReachability& operator=(const GioReachability&) = delete;

  int currentStatus() const override { return m_status.load(); }

  // 0 not reachable, 1 reachable and not metered, 2 reachable and metered.
  static int statusOf(bool available, bool metered) { return !available ? 0 : metered ? 2 : 1; }

 private:
  void update();

  GRef<GNetworkMonitor> m_monitor;
  std::atomic<int> m_status{0};
};

}  // namespace corva
