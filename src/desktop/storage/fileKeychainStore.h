// Keychain items as private files, for sessions without a Secret Service.
#pragma once
#include <string>

#include "platform/keychain.h"

namespace corva {

// One 0600 file per identifier under "<dataDir>/Library/Keychains/" (folder 0700), holding the
// secret text as it is; written atomically. The identifier only names the file after escaping, so
// it can never reach outside that folder.
class FileKeychainStore : public KeychainItemStore {
 public:
  explicit FileKeychainStore(const std::string& dataDir);

  KeychainRead read(const std::string& identifier) override;
  bool setSecretText(const std::string& identifier, const std::string& text) override;
  // Deletes the item's file; true when it is gone (or was never there).
  bool remove(const std::string& identifier);

  // The file that holds the item for `identifier`.
  std::string itemPath(const std::string& identifier) const;

 private:
  std::string m_folder;
};

}  // namespace corva
