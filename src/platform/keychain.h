// Keychain item store: one generic-password item per identifier, holding a secret text.
#pragma once
#include <optional>
#include <string>

namespace corva {

// What reading an item found. An item that cannot be read (a locked keyring, a bus that does
// not answer, an I/O error) is not an absent one: callers must not replace it.
struct KeychainRead {
  enum class Status { Found, Absent, Unreadable };
  Status status = Status::Absent;
  std::string text;   // the secret text when Found
  std::string error;  // why, when Unreadable

  static KeychainRead found(std::string text) { return {Status::Found, std::move(text), {}}; }
  static KeychainRead absent() { return {}; }
  static KeychainRead unreadable(std::string why) {
    return {Status::Unreadable, {}, std::move(why)};
  }
};

// Called on the main thread; both calls block briefly (local storage or the session bus).
class KeychainItemStore {
 public:
  virtual ~KeychainItemStore() = default;
  virtual KeychainRead read(const std::string& identifier) = 0;
  // Creates or replaces the item; false when it could not be stored.
  virtual bool setSecretText(const std::string& identifier, const std::string& text) = 0;

  // The item's secret text; absent when there is no item or it cannot be read.
  std::optional<std::string> secretText(const std::string& identifier) {
    KeychainRead r = read(identifier);
    if (r.status != KeychainRead::Status::Found) return std::nullopt;
    return r.text;
  }
};

}  // namespace corva
