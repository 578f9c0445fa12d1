// Keychain items in the session's Secret Service (libsecret).
#pragma once
#include <gio/gio.h>

#include <chrono>
#include <string>

#include "platform/keychain.h"

namespace corva {

// Each item is a generic password of the schema "com.corvatrade.corvamall.GenericPassword" in
// the default collection, found by the attributes "service" (the identifier) and "data-dir" (the
// app's data folder, absolute), so two data folders never share an item. The secret is the text.
// Calls block on the session bus (libsecret's own private loop, not the app's), each for at most
// about `timeLimit`: a service that does not answer in time reads as unreadable, not absent, and
// a store that does not finish in time answers false. Main thread.
class SecretKeychainStore : public KeychainItemStore {
 public:
  static constexpr std::chrono::milliseconds kTimeLimit{1000};
  explicit SecretKeychainStore(const std::string& dataDir,
                               std::chrono::milliseconds timeLimit = kTimeLimit);

  KeychainRead read(const std::string& identifier) override;
  bool setSecretText(const std::string& identifier, const std::string& text) override;

  const std::string& dataDirAttribute() const { return m_dataDir; }

 private:
  bool hasLockedItem(const std::string& identifier, GCancellable* cancellable);
  std::string m_dataDir;
  std::chrono::milliseconds m_timeLimit;
};

}  // namespace corva
