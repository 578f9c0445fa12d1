/*
 * Stores and reads items through libsecret's blocking password calls. Each call is bounded by a
 * TimeLimit whose cancellable is passed to every call. read and setSecretText each try at most
 * twice and drop libsecret's shared connection after a failed attempt. read turns to hasLockedItem
 * to tell a locked item from a missing one. Every call matches on two attributes: the identifier
 * and the data folder, resolved once in the constructor.
 */
#include "desktop/storage/secretKeychainStore.h"

#include <libsecret/secret.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "desktop/gref.h"
#include "desktop/storage/timeLimit.h"
#include "platform/log.h"

namespace corva {
namespace {

const SecretSchema* itemSchema() {
  // The schema is built once, on the first call. The attribute slots left zeroed end the attribute
  // list.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.corvatrade.corvamall.GenericPassword";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"data-dir", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

using SecretPtr = GPtr<gchar, secret_password_free>;

// realpath resolves relative parts and links, so the same folder always gives the same attribute
// value.
std::string absoluteFolder(const std::string& dataDir) {
  char resolved[PATH_MAX];
  if (::realpath(dataDir.c_str(), resolved)) return resolved;
  return dataDir;  // not created yet: the given path is what later launches give too
}

// libsecret keeps one connection to the service for the process; when the service was restarted
// that connection is stale, so drop it and let the retry connect afresh.
void forgetServiceConnection() { secret_service_disconnect(); }

}  // namespace

SecretKeychainStore::SecretKeychainStore(const std::string& dataDir,
                                         std::chrono::milliseconds timeLimit)
    : m_dataDir(absoluteFolder(dataDir)), m_timeLimit(timeLimit) {}

KeychainRead SecretKeychainStore::read(const std::string& identifier) {
  TimeLimit limit(m_timeLimit);
  GErrorPtr error;
  // Both attempts share one limit, so a retry gets only the time that is left, and none once the
  // limit has passed.
  for (int attempt = 0; attempt < 2 && !limit.expired(); ++attempt) {
    GError* raw = nullptr;
    SecretPtr secret(secret_password_lookup_sync(itemSchema(), limit.cancellable(), &raw, "service",
                                                 identifier.c_str(), "data-dir", m_dataDir.c_str(),
                                                 nullptr));
    // The last attempt's error is kept for the log after the loop.
    error.reset(raw);
    if (!error) {
      if (secret) return KeychainRead::found(secret.get());
      // No secret and no error is also what a lookup of a locked item whose unlock was
      // refused gives: only an item that is not there at all is absent.
      if (hasLockedItem(identifier, limit.cancellable())) {
        diag(">>>>>> SecretKeychainStore::read - %s is locked or out of reach%s",
             identifier.c_str(), limit.expired() ? " (no answer in time)" : "");
        return KeychainRead::unreadable(limit.expired()
                                            ? "the Secret Service did not answer in time"
                                            : "the keychain item is locked");
      }
      return KeychainRead::absent();
    }
    forgetServiceConnection();
  }
  // An expired limit is reported ahead of the error message, because a cancelled call also returns
  // an error.
  std::string why = limit.expired() ? "the Secret Service did not answer in time"
                                    : (error ? error->message : "no answer");
  diag(">>>>>> SecretKeychainStore::read - %s: %s", identifier.c_str(), why.c_str());
  return KeychainRead::unreadable(why);
}

// SECRET_SEARCH_ALL returns every match, including locked ones. A search error counts as locked,
// so read answers unreadable rather than absent. That includes a search cancelled by the time
// limit.
bool SecretKeychainStore::hasLockedItem(const std::string& identifier, GCancellable* cancellable) {
  GError* raw = nullptr;
  GList* items =
      secret_password_search_sync(itemSchema(), SECRET_SEARCH_ALL, cancellable, &raw, "service",
                                  identifier.c_str(), "data-dir", m_dataDir.c_str(), nullptr);
  GErrorPtr error(raw);
  bool locked = error != nullptr;  // cannot tell: not absent
  for (GList* l = items; l; l = l->next) {
    if (SECRET_IS_ITEM(l->data) && secret_item_get_locked(SECRET_ITEM(l->data))) locked = true;
  }
  // Frees the list and drops the reference on each item it held.
  g_list_free_full(items, g_object_unref);
  return locked;
}

bool SecretKeychainStore::setSecretText(const std::string& identifier, const std::string& text) {
  std::string label = "corvamall " + identifier;
  TimeLimit limit(m_timeLimit);
  GErrorPtr error;
  // Same two-attempt shape as read, sharing one limit. A false result with no error still leads to
  // a retry.
  for (int attempt = 0; attempt < 2 && !limit.expired(); ++attempt) {
    GError* raw = nullptr;
    gboolean stored = secret_password_store_sync(
        itemSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), limit.cancellable(),
        &raw, "service", identifier.c_str(), "data-dir", m_dataDir.c_str(), nullptr);
    error.reset(raw);
    if (stored) return true;
    forgetServiceConnection();
  }
  diag(">>>>>> SecretKeychainStore::setSecretText - %s not stored: %s", identifier.c_str(),
       limit.expired() ? "the Secret Service did not answer in time"
                       : (error ? error->message : "unknown error"));
  return false;
}

}  // namespace corva
