#include "desktop/storage/keychainStoreFactory.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>

#include "desktop/storage/fileKeychainStore.h"
#include "desktop/storage/secretKeychainStore.h"
#include "desktop/storage/stickyKeychainStore.h"
#include "platform/log.h"

namespace corva {
namespace {

constexpr int kProbeTimeoutMs = 1500;
constexpr const char* kSecretsName = "org.freedesktop.secrets";

struct ErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

struct ConnectionDeleter {
  void operator()(GDBusConnection* c) const {
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
  }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ConnectionDeleter>;

// One method call without auto-starting the callee; absent (and *why set) on failure.
VariantPtr call(GDBusConnection* bus, const char* destination, const char* object,
                const char* interface, const char* method, GVariant* args,
                const GVariantType* replyType, std::string* why) {
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(bus, destination, object, interface, method, args,
                                               replyType, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                               kProbeTimeoutMs, nullptr, &raw));
  ErrorPtr error(raw);
  if (!reply) *why = std::string(method) + " failed: " + (error ? error->message : "no answer");
  return reply;
}

}  // namespace

std::string sessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return address;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + socket;
  }
  return "";
}

SecretServiceProbe probeSecretService(const std::string& busAddress) {
  SecretServiceProbe probe;
  if (busAddress.empty()) {
    probe.reason = "no session bus";
    return probe;
  }
  GError* raw = nullptr;
  ConnectionPtr bus(g_dbus_connection_new_for_address_sync(
      busAddress.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  ErrorPtr error(raw);
  if (!bus) {
    probe.reason = std::string("session bus unreachable: ") + (error ? error->message : "");
    return probe;
  }

  VariantPtr owned = call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "NameHasOwner",
                          g_variant_new("(s)", kSecretsName), G_VARIANT_TYPE("(b)"), &probe.reason);
  if (!owned) return probe;
  gboolean hasOwner = FALSE;
  g_variant_get(owned.get(), "(b)", &hasOwner);
  if (!hasOwner) {
    probe.reason = "no Secret Service running";
    return probe;
  }

  VariantPtr alias =
      call(bus.get(), kSecretsName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
           "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), &probe.reason);
  if (!alias) return probe;
  const char* collection = nullptr;
  g_variant_get(alias.get(), "(&o)", &collection);
  if (g_strcmp0(collection, "/") == 0) {
    probe.reason = "the Secret Service has no default collection";
    return probe;
  }

  VariantPtr locked =
      call(bus.get(), kSecretsName, collection, "org.freedesktop.DBus.Properties", "Get",
           g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
           G_VARIANT_TYPE("(v)"), &probe.reason);
  if (!locked) return probe;
  VariantPtr value;
  {
    GVariant* inner = nullptr;
    g_variant_get(locked.get(), "(v)", &inner);
    value.reset(inner);
  }
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) ||
      g_variant_get_boolean(value.get())) {
    probe.reason = "the default collection is locked";
    return probe;
  }
  probe.usable = true;
  return probe;
}

std::unique_ptr<KeychainItemStore> makeKeychainItemStore(const std::string& dataDir,
                                                         const std::string& busAddress) {
  SecretServiceProbe probe = probeSecretService(busAddress);
  if (probe.usable) {
    diag(">>>>>> makeKeychainItemStore - keychain items in the Secret Service");
    return std::make_unique<StickyKeychainStore>(
        dataDir, std::make_unique<SecretKeychainStore>(dataDir), "");
  }
  diag(">>>>>> makeKeychainItemStore - keychain items in %s/Library/Keychains (%s)",
       dataDir.c_str(), probe.reason.c_str());
  return std::make_unique<StickyKeychainStore>(dataDir, nullptr, probe.reason);
}

}  // namespace corva
