#include "desktop/storage/fileKeychainStore.h"

#include <cctype>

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

std::optional<std::string> FileKeychainStore::secretText(const std::string& identifier) {
  std::string path = itemPath(identifier);
  removeStaleTempFiles(path);
  FileRead read = readWholeFile(path);
  if (!read.contents && !read.missing) {
    diag(">>>>>> FileKeychainStore::secretText - cannot read %s: %s", path.c_str(),
         read.error.c_str());
  }
  return read.contents;
}

bool FileKeychainStore::setSecretText(const std::string& identifier, const std::string& text) {
  return writeFileAtomically(itemPath(identifier), text);
}

}  // namespace corva
