// Keychain item store: one generic-password item per identifier, holding a secret text.
#pragma once
#include <optional>
#include <string>

namespace corva {

// Called on the main thread; both calls block briefly (local storage or the session bus).
class KeychainItemStore {
 public:
  virtual ~KeychainItemStore() = default;
  // The item's secret text; absent when there is no item or it cannot be read.
  virtual std::optional<std::string> secretText(const std::string& identifier) = 0;
  // Creates or replaces the item; false when it could not be stored.
  virtual bool setSecretText(const std::string& identifier, const std::string& text) = 0;
};

}  // namespace corva
