/*
 * Puts a FileKeychainStore together with an optional SecretKeychainStore and one marker file per
 * item, next to the item's file. The marker is written before an item goes into the Secret Service
 * and is never removed here. Once a marker exists, that item belongs to the Secret Service:
 * without a usable service it reads as unreadable and is not written to a file.
 */
#include "desktop/storage/stickyKeychainStore.h"

#include <sys/stat.h>

#include "desktop/storage/atomicFile.h"
#include "platform/log.h"

namespace corva {

StickyKeychainStore::StickyKeychainStore(const std::string& dataDir,
                                         std::unique_ptr<SecretKeychainStore> secret,
                                         std::string why)
    : m_file(dataDir), m_secret(std::move(secret)), m_why(std::move(why)) {}

std::string StickyKeychainStore::markerPath(const std::string& identifier) const {
  std::string path = m_file.itemPath(identifier);
  // Cuts the ".secret" ending off the item file's path, seven characters. For example, "x.secret"
  // becomes "x.in-secret-service".
  return path.substr(0, path.size() - std::string(".secret").size()) + ".in-secret-service";
}

bool StickyKeychainStore::marked(const std::string& identifier) const {
  struct stat st {};
  // Any existing entry at the marker path counts, whatever it is.
  return ::stat(markerPath(identifier).c_str(), &st) == 0;
}

bool StickyKeychainStore::mark(const std::string& identifier) {
  // The marker is written only once, and empty.
  return marked(identifier) || writeFileAtomically(markerPath(identifier), "");
}

KeychainRead StickyKeychainStore::read(const std::string& identifier) {
  if (!m_secret) {
    KeychainRead file = m_file.read(identifier);
    if (file.status == KeychainRead::Status::Absent && marked(identifier)) {
      diag(">>>>>> StickyKeychainStore::read - %s is kept in the Secret Service (%s)",
           identifier.c_str(), m_why.c_str());
      return KeychainRead::unreadable("kept in the Secret Service, which cannot be used: " + m_why);
    }
    return file;
  }
  KeychainRead secret = m_secret->read(identifier);
  // Found and unreadable answers from the service are returned as they are. Only absent falls
  // through to the file.
  if (secret.status != KeychainRead::Status::Absent) return secret;
  KeychainRead file = m_file.read(identifier);
  if (file.status != KeychainRead::Status::Found) return file;
  // Kept in a file while no Secret Service answered: move it there now that one does.
  if (m_secret->setSecretText(identifier, file.text) && mark(identifier)) {
    diag(">>>>>> StickyKeychainStore::read - %s moved into the Secret Service", identifier.c_str());
    m_file.remove(identifier);
  }
  return file;
}

bool StickyKeychainStore::setSecretText(const std::string& identifier, const std::string& text) {
  if (!m_secret) {
    if (marked(identifier)) {
      diag(">>>>>> StickyKeychainStore::setSecretText - %s is kept in the Secret Service (%s)",
           identifier.c_str(), m_why.c_str());
      return false;
    }
    return m_file.setSecretText(identifier, text);
  }
  // The marker first: an item in the Secret Service must never go unnoticed later.
  if (!mark(identifier) || !m_secret->setSecretText(identifier, text)) return false;
  // If the store fails after marking, the marker stays and the file copy is kept.
  m_file.remove(identifier);
  return true;
}

}  // namespace corva
