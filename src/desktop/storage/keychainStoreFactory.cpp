/*
 * Chooses where keychain items are kept. serviceRunning opens a private bus connection and asks
 * the bus whether the Secret Service name has an owner, without starting it. probeSecretService
 * then fetches the service through libsecret and requires an unlocked default collection. One
 * TimeLimit's cancellable bounds every blocking call in the probe. A usable service yields a
 * StickyKeychainStore over a SecretKeychainStore; otherwise the sticky store gets no backing store
 * and the probe's reason.
 */
#include "desktop/storage/keychainStoreFactory.h"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>

#include "desktop/gref.h"
#include "desktop/storage/fileKeychainStore.h"
#include "desktop/storage/secretKeychainStore.h"
#include "desktop/storage/stickyKeychainStore.h"
#include "desktop/storage/timeLimit.h"
#include "platform/log.h"

namespace corva {
namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";

// The connection is private rather than the shared one, so it is closed explicitly before its last
// reference is dropped.
void closeAndUnref(GDBusConnection* connection) {
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}
using ConnectionPtr = GPtr<GDBusConnection, closeAndUnref>;

std::string failure(const char* step, const GErrorPtr& error, const TimeLimit& limit) {
  // Once the limit has run out, the timeout is reported instead of whatever error the cancelled
  // call left behind.
  if (limit.expired()) return std::string(step) + ": the Secret Service did not answer in time";
  return std::string(step) + ": " + (error ? error->message : "no answer");
}

// Whether the bus at `busAddress` has a Secret Service now. Asked on the bus itself because
// libsecret's proxy would start one through D-Bus activation, and a keyring started for us
// would hold no unlocked collection anyway.
bool serviceRunning(const std::string& busAddress, const TimeLimit& limit, std::string* why) {
  GErrorPtr error;
  // These flags make the connection authenticate and register with the bus, as a client must
  // before calling the bus itself.
  ConnectionPtr bus(g_dbus_connection_new_for_address_sync(
      busAddress.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, limit.cancellable(), GErrorOut(error)));
  if (!bus) {
    *why = failure("session bus unreachable", error, limit);
    return false;
  }
  // The G_MAXINT timeout leaves the only bound on this call to the TimeLimit's cancellable.
  GVariantPtr owned(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kSecretsName), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, limit.cancellable(), GErrorOut(error)));
  if (!owned) {
    *why = failure("NameHasOwner failed", error, limit);
    return false;
  }
  gboolean hasOwner = FALSE;
  g_variant_get(owned.get(), "(b)", &hasOwner);
  // `why` is set only when there is no owner; on success it is left untouched.
  if (!hasOwner) *why = "no Secret Service running";
  return hasOwner;
}

}  // namespace

std::string sessionBusAddress() {
  // An empty DBUS_SESSION_BUS_ADDRESS counts as unset.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return address;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    // Only an existing socket counts: XDG_RUNTIME_DIR=/run/user/1000 gives
    // "unix:path=/run/user/1000/bus". Without one, the empty result makes probeSecretService fail
    // at once.
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + socket;
  }
  return "";
}

SecretServiceProbe probeSecretService(const std::string& busAddress,
                                      std::chrono::milliseconds timeLimit) {
  SecretServiceProbe probe;
  if (busAddress.empty()) {
    probe.reason = "no session bus";
    return probe;
  }
  TimeLimit limit(timeLimit);
  if (!serviceRunning(busAddress, limit, &probe.reason)) return probe;

  // A fresh look: a service kept from an earlier look may be stale or hold old properties.
  secret_service_disconnect();
  GErrorPtr error;
  GRef<SecretService> service = GRef<SecretService>::adopt(
      secret_service_get_sync(SECRET_SERVICE_NONE, limit.cancellable(), GErrorOut(error)));
  if (!service) {
    probe.reason = failure("the Secret Service", error, limit);
    return probe;
  }
  GRef<SecretCollection> collection =
      GRef<SecretCollection>::adopt(secret_collection_for_alias_sync(
          service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, limit.cancellable(),
          GErrorOut(error)));
  if (!collection) {
    // With no error and time left, a null collection means the default alias points nowhere;
    // otherwise the failure text explains it.
    probe.reason = error || limit.expired() ? failure("the default collection", error, limit)
                                            : "the Secret Service has no default collection";
    return probe;
  }
  // A locked collection makes the probe fail; no unlock is requested.
  if (secret_collection_get_locked(collection.get())) {
    probe.reason = "the default collection is locked";
    return probe;
  }
  probe.usable = true;
  return probe;
}

std::unique_ptr<KeychainItemStore> makeKeychainItemStore(const std::string& dataDir,
                                                         const std::string& busAddress) {
  // Probes with the default time limit declared for probeSecretService.
  SecretServiceProbe probe = probeSecretService(busAddress);
  if (probe.usable) {
    diag(">>>>>> makeKeychainItemStore - keychain items in the Secret Service");
    return std::make_unique<StickyKeychainStore>(
        dataDir, std::make_unique<SecretKeychainStore>(dataDir), "");
  }
  diag(">>>>>> makeKeychainItemStore - keychain items in %s/Library/Keychains (%s)",
       dataDir.c_str(), probe.reason.c_str());
  // No backing store; the sticky store is given the probe's reason instead.
  return std::make_unique<StickyKeychainStore>(dataDir, nullptr, probe.reason);
}

}  // namespace corva
