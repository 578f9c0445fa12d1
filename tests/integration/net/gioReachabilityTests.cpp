// Reachability on a GNetworkMonitor whose state the test sets.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "desktop/net/gioReachability.h"

namespace {

// A network monitor that reports what the test tells it.
struct TestMonitor {
  // The parent instance must come first so that pointers to this struct can be cast to GObject and
  // GNetworkMonitor.
  GObject parent;
  gboolean available;
  gboolean metered;
};
struct TestMonitorClass {
  GObjectClass parent;
};

// Property ids start at 1 because GObject reserves 0.
enum { kPropAvailable = 1, kPropMetered, kPropConnectivity };

// Creating a GNetworkMonitor implementation requires GInitable, and this init always succeeds.
gboolean testMonitorInit(GInitable*, GCancellable*, GError**) { return TRUE; }
void testMonitorInitableInit(GInitableIface* iface) { iface->init = testMonitorInit; }
// No interface methods are set; the tests use only the properties and the network-changed signal.
void testMonitorIfaceInit(GNetworkMonitorInterface*) {}

G_DEFINE_TYPE_WITH_CODE(TestMonitor, test_monitor, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_INITABLE, testMonitorInitableInit)
                            G_IMPLEMENT_INTERFACE(G_TYPE_NETWORK_MONITOR, testMonitorIfaceInit))

void test_monitor_get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  auto* self = reinterpret_cast<TestMonitor*>(object);
  switch (id) {
    case kPropAvailable:
      g_value_set_boolean(value, self->available);
      break;
    case kPropMetered:
      g_value_set_boolean(value, self->metered);
      break;
    // Connectivity follows availability alone: full when available and local otherwise.
    case kPropConnectivity:
      g_value_set_enum(
          value, self->available ? G_NETWORK_CONNECTIVITY_FULL : G_NETWORK_CONNECTIVITY_LOCAL);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

// Only a getter is installed, so the monitor's state changes only through `change`.
void test_monitor_class_init(TestMonitorClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->get_property = test_monitor_get_property;
  g_object_class_override_property(object, kPropAvailable, "network-available");
  g_object_class_override_property(object, kPropMetered, "network-metered");
  g_object_class_override_property(object, kPropConnectivity, "connectivity");
}

void test_monitor_init(TestMonitor*) {}

corva::GRef<GNetworkMonitor> makeMonitor(bool available, bool metered) {
  // g_object_new returns a new reference, which GRef adopts below without adding one.
  auto* monitor = static_cast<TestMonitor*>(g_object_new(test_monitor_get_type(), nullptr));
  monitor->available = available;
  monitor->metered = metered;
  return corva::GRef<GNetworkMonitor>::adopt(G_NETWORK_MONITOR(monitor));
}

// network-metered is notified only on a real change, while network-changed is emitted on every
// call, even when nothing changed, so the observer tests can check that repeats are filtered.
void change(GNetworkMonitor* monitor, bool available, bool metered) {
  auto* self = reinterpret_cast<TestMonitor*>(monitor);
  bool meteredChanged = self->metered != metered;
  self->available = available;
  self->metered = metered;
  if (meteredChanged) g_object_notify(G_OBJECT(monitor), "network-metered");
  g_signal_emit_by_name(monitor, "network-changed", static_cast<gboolean>(available));
}

struct StatusCase {
  bool available;
  bool metered;
  int status;
};

// Expected status for each pair: 0 without a network regardless of the metered flag, 1 when
// available and unmetered, 2 when available and metered.
const StatusCase kStatusCases[] = {
    {false, false, 0},
    {false, true, 0},  // a metered flag without a network is still no network
    {true, false, 1},
    {true, true, 2},
};

TEST(GioReachability, StatusFollowsAvailabilityAndMeteredLink) {
  for (const auto& row : kStatusCases) {
    auto monitor = makeMonitor(row.available, row.metered);
    corva::GioReachability reachability(monitor.get());
    EXPECT_EQ(reachability.currentStatus(), row.status)
        << "available " << row.available << " metered " << row.metered;
  }
}

TEST(GioReachability, FollowsTheMonitorsChanges) {
  // The monitor starts available, so the first row, no network, is already a change.
  auto monitor = makeMonitor(true, false);
  corva::GioReachability reachability(monitor.get());
  for (const auto& row : kStatusCases) {
    change(monitor.get(), row.available, row.metered);
    EXPECT_EQ(reachability.currentStatus(), row.status)
        << "available " << row.available << " metered " << row.metered;
  }
}

// Observers hear each new status once; the monitor's signals that change nothing are not
// passed on, and a removed observer hears nothing more.
TEST(GioReachability, ObserversHearEachNewStatus) {
  auto monitor = makeMonitor(false, false);
  corva::GioReachability reachability(monitor.get());
  std::vector<int> heard, second;
  auto id = reachability.addObserver([&](int status) { heard.push_back(status); });
  reachability.addObserver([&](int status) { second.push_back(status); });
  change(monitor.get(), false, false);  // a route changed, still no network
  change(monitor.get(), true, false);   // back
  change(monitor.get(), true, false);   // another route, nothing new
  change(monitor.get(), true, true);    // metered
  change(monitor.get(), false, false);  // gone
  // Starting from 0, the first change repeats 0 and the third repeats 1, so only 1, 2 and 0 are
  // heard.
  EXPECT_EQ(heard, (std::vector<int>{1, 2, 0}));
  reachability.removeObserver(id);
  change(monitor.get(), true, false);
  EXPECT_EQ(heard, (std::vector<int>{1, 2, 0}));
  // The second observer, still registered, also hears the final 1.
  EXPECT_EQ(second, (std::vector<int>{1, 2, 0, 1}));
}

TEST(GioReachability, DisconnectsFromTheMonitorWhenDestroyed) {
  auto monitor = makeMonitor(true, false);
  std::optional<corva::GioReachability> reachability(std::in_place, monitor.get());
  gpointer address = &*reachability;
  // Counts the monitor's handlers whose user data is the reachability object's address.
  auto handlers = [&] {
    return g_signal_handler_find(monitor.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                 address);
  };
  ASSERT_NE(handlers(), 0u);
  reachability.reset();
  EXPECT_EQ(handlers(), 0u);
  // The monitor emits after the object is gone, which must reach no handler.
  change(monitor.get(), false, true);  // reaches nobody
}

}  // namespace
