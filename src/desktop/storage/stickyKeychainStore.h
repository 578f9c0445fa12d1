// Keychain items in the Secret Service when one answers, else in private files, such that an
// item kept in either is found on every later launch.
#pragma once
#include <memory>
#include <string>

#include "desktop/storage/fileKeychainStore.h"
#include "desktop/storage/secretKeychainStore.h"

namespace corva {

// Reads both places. A file item found while the Secret Service answers is moved into it. Once
// an item has been stored in the Secret Service a marker file says so, and a later launch whose
// Secret Service does not answer (or is locked) reads the item as unreadable, not absent, and
// refuses to store it in a file instead.
class StickyKeychainStore : public KeychainItemStore {
 public:
  // `secret` is null when no usable Secret Service answered; `why` says why, for the log.
  StickyKeychainStore(const std::string& dataDir, std::unique_ptr<SecretKeychainStore> secret,
                      std::string why);

  KeychainRead read(const std::string& identifier) override;
  bool setSecretText(const std::string& identifier, const std::string& text) override;

  bool usesSecretService() const { return m_secret != nullptr; }
  // The file that says the item for `identifier` lives in the Secret Service.
  std::string markerPath(const std::string& identifier) const;

 private:
  bool mark(const std::string& identifier);
  bool marked(const std::string& identifier) const;

  FileKeychainStore m_file;
  std::unique_ptr<SecretKeychainStore> m_secret;
  std::string m_why;
};

}  // namespace corva
