// The device and its identity: the keychain item that keeps the device's values, the
// identifier derived from the machine when the keychain cannot keep one, and the machine name.
#pragma once
#include <optional>
#include <string>

#include "platform/value.h"

namespace corva {

class DeviceIdentity {
 public:
  static Dict getKeychainItem();
  // The keychain dictionary, or absent when the store holds an item it cannot read now (a
  // locked keyring, an I/O error); `why` then says why. Absent and unparsable items read as
  // an empty dictionary.
  static std::optional<Dict> readKeychainItem(std::string* why = nullptr);
  static std::string getKeychainItemForKey(const std::string& key);
  // False (logged) when the item could not be stored or must not be replaced.
  static bool setKeychainItem(const std::optional<std::string>& value, const std::string& key);
  // The device identifier for a launch whose keychain cannot keep one: HMAC-SHA256 keyed by the
  // machine id over the app id and the data folder, as an upper-case 36-character UUID, so it
  // is the same on every launch of this installation. Absent without a valid machine id.
  static std::optional<std::string> deriveDeviceIdentifier(const std::string& machineId,
                                                           const std::string& appId,
                                                           const std::string& dataDir);
  // The same from the machine id in `machineIdFile` and the installed services' bundle and folder.
  static std::optional<std::string> derivedDeviceIdentifier(
      const std::string& machineIdFile = "/etc/machine-id");
  static std::string getMachine();
};

}  // namespace corva
