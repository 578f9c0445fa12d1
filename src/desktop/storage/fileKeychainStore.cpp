/*
 * Keeps each keychain item as one file in a folder under the data directory, named by escaping the
 * identifier. Reads tell found, absent and unreadable apart. Writes replace the file atomically,
 * and removal treats a file that is already missing as success.
 */
#include "desktop/storage/fileKeychainStore.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "desktop/storage/atomicFile.h"
#include "platform/log.h"

namespace corva {
namespace {

// Letters, digits, '-' and '_' stay; everything else (and so every '/' and '.') becomes %XX.
std::string fileNameFor(const std::string& identifier) {
  static const char* hex = "0123456789ABCDEF";
  std::string name;
  for (unsigned char c : identifier) {
    if (std::isalnum(c) || c == '-' || c == '_') {
      name += static_cast<char>(c);
    } else {
      name += '%';
      // Each escaped byte becomes three characters: "a.b" gives "a%2Eb.secret". Since '%' itself
      // is escaped to %25, different identifiers always give different names.
      name += hex[c >> 4];
      name += hex[c & 15];
    }
  }
  return name + ".secret";
}

}  // namespace

FileKeychainStore::FileKeychainStore(const std::string& dataDir)
    : m_folder(dataDir + "/Library/Keychains") {}

std::string FileKeychainStore::itemPath(const std::string& identifier) const {
  return m_folder + "/" + fileNameFor(identifier);
}

KeychainRead FileKeychainStore::read(const std::string& identifier) {
  std::string path = itemPath(identifier);
  removeStaleTempFiles(path);
  FileRead file = readWholeFile(path);
  // A file that exists but is empty still counts as found, with empty text.
  if (file.contents) return KeychainRead::found(std::move(*file.contents));
  if (file.missing) return KeychainRead::absent();
  diag(">>>>>> FileKeychainStore::read - cannot read %s: %s", path.c_str(), file.error.c_str());
  return KeychainRead::unreadable("cannot read " + path + ": " + file.error);
}

bool FileKeychainStore::remove(const std::string& identifier) {
  std::string path = itemPath(identifier);
  // errno is read only after unlink has failed; ENOENT means there was nothing to delete.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  diag(">>>>>> FileKeychainStore::remove - %s: %s", path.c_str(), std::strerror(errno));
  return false;
}

bool FileKeychainStore::setSecretText(const std::string& identifier, const std::string& text) {
  return writeFileAtomically(itemPath(identifier), text);
}

}  // namespace corva
