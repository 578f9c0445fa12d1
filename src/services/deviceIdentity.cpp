/*
 * Keeps the device's values as one dictionary, stored as an XML plist under a single keychain
 * item, and derives a stable identifier from the machine id when the keychain cannot keep one.
 * readKeychainItem returns absent for an item that cannot be read now. It returns an empty
 * dictionary for an item that is missing, empty, unparsable or not a dictionary, and the getters
 * flatten both cases to empty. setKeychainItem reads the whole dictionary, changes one key and
 * writes the whole dictionary back, and it refuses when the read failed.
 */
#include "services/deviceIdentity.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>

#include "platform/atomicFile.h"
#include "platform/log.h"
#include "services/services.h"

namespace corva {

namespace {
constexpr const char* kKeychainItem = "Corvadin";
}  // namespace

std::optional<Dict> DeviceIdentity::readKeychainItem(std::string* why) {
  KeychainRead read = Services::current().keychain->read(kKeychainItem);
  if (read.status == KeychainRead::Status::Unreadable) {
    if (why) *why = read.error;
    return std::nullopt;
  }
  if (read.status == KeychainRead::Status::Absent || read.text.empty()) return Dict{};
  std::string error;
  auto parsed = parsePlist(read.text, &error);
  if (!parsed) {
    diag(">>>>>> %s - error:%s", "GlobalObject::getKeychainItem", error.c_str());
    return Dict{};
  }
  // A plist whose top level is not a dictionary also reads as empty.
  if (auto dict = parsed->dict()) return *dict;
  return Dict{};
}

Dict DeviceIdentity::getKeychainItem() { return readKeychainItem().value_or(Dict{}); }

std::string DeviceIdentity::getKeychainItemForKey(const std::string& key) {
  Dict item = getKeychainItem();
  auto it = item.find(key);
  // Values come back as their description(), and a missing key gives an empty string.
  return it == item.end() ? "" : it->second.description();
}

bool DeviceIdentity::setKeychainItem(const std::optional<std::string>& value,
                                     const std::string& key) {
  std::string why;
  // This is a read-modify-write: the other keys survive only because the whole dictionary is read
  // first.
  std::optional<Dict> item = readKeychainItem(&why);
  if (!item) {
    // Writing now would replace what the store holds but could not hand out.
    diag(">>>>>> %s - the keychain item cannot be read, not stored: %s",
         "GlobalObject::setKeychainItem", why.c_str());
    return false;
  }
  if (value) {
    (*item)[key] = *value;
  } else {
    // An absent value removes the key instead of storing an empty one.
    item->erase(key);
  }
  if (!Services::current().keychain->setSecretText(kKeychainItem, toXmlPlist(Value(*item)))) {
    diag(">>>>>> %s - the keychain item could not be stored", "GlobalObject::setKeychainItem");
    return false;
  }
  return true;
}

std::optional<std::string> DeviceIdentity::deriveDeviceIdentifier(const std::string& machineId,
                                                                  const std::string& appId,
                                                                  const std::string& dataDir) {
  // machine-id(5): 32 lower-case hex digits; anything else is no machine id.
  if (machineId.size() != 32) return std::nullopt;
  for (char c : machineId) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // The NUL keeps apart pairs that would otherwise join into the same text, such as "ab"+"c" and
  // "a"+"bc".
  std::string message = appId + '\0' + dataDir;  // a separator no app id contains
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // HMAC answers null on failure, and the length check guarantees the 16 bytes the UUID uses.
  if (!HMAC(EVP_sha256(), machineId.data(), static_cast<int>(machineId.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length) ||
      length < 16) {
    return std::nullopt;
  }
  // Only the first 16 MAC bytes are used; byte 6's high nibble becomes 8 and byte 8's top two bits
  // become 10.
  mac[6] = static_cast<unsigned char>((mac[6] & 0x0F) | 0x80);  // version 8: made by the app
  mac[8] = static_cast<unsigned char>((mac[8] & 0x3F) | 0x80);  // the standard variant
  static const char* hex = "0123456789ABCDEF";
  std::string uuid;
  // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 hex digits, 36 characters in all.
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) uuid += '-';
    uuid += hex[mac[i] >> 4];
    uuid += hex[mac[i] & 15];
  }
  return uuid;
}

std::optional<std::string> DeviceIdentity::derivedDeviceIdentifier(
    const std::string& machineIdFile) {
  FileRead file = readWholeFile(machineIdFile);
  if (!file.contents) {
    diag(">>>>>> %s - no machine id (%s)", "GlobalObject::derivedDeviceIdentifier",
         file.error.c_str());
    return std::nullopt;
  }
  std::string machineId = *file.contents;
  // Trailing whitespace, such as the file's final newline, is dropped before the 32-character
  // check.
  while (!machineId.empty() && std::isspace(static_cast<unsigned char>(machineId.back()))) {
    machineId.pop_back();
  }
  const Services& services = Services::current();
  auto derived =
      deriveDeviceIdentifier(machineId, services.bundle.bundleIdentifier(), services.paths.dataDir);
  if (!derived) {
    diag(">>>>>> %s - %s holds no machine id", "GlobalObject::derivedDeviceIdentifier",
         machineIdFile.c_str());
  }
  return derived;
}

std::string DeviceIdentity::getMachine() {
  std::string platform = Services::current().device->machine();
  diag(">>>>>> %s - platform:%s", "GlobalObject::getMachine", platform.c_str());
  return platform;
}

}  // namespace corva
