// The user settings store: typed values in memory, persisted on synchronize().
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/value.h"

namespace corva {

// Where the store's contents live between launches. Called on the main thread.
class SettingsBackend {
 public:
  virtual ~SettingsBackend() = default;
  // The stored dictionary; an empty one when nothing is stored or it cannot be read.
  virtual Dict load() = 0;
  // Replaces the stored dictionary as a whole; false when it could not be written.
  virtual bool save(const Dict& contents) = 0;
};

// Written values are visible at once; synchronize() persists them. Reads and writes of single
// keys may come from any thread; dictionaryRepresentation() and synchronize() from the main
// thread only.
class UserDefaults {
 public:
  explicit UserDefaults(std::shared_ptr<SettingsBackend> backend);

  std::optional<Value> objectForKey(const std::string& key) const;
  // The value when it is a text; absent otherwise.
  std::optional<std::string> stringForKey(const std::string& key) const;
  // A stored boolean or number read as a boolean; false when absent.
  bool boolForKey(const std::string& key) const;
  void setObject(const Value& value, const std::string& key);
  void removeObjectForKey(const std::string& key);
  const Dict& dictionaryRepresentation() const { return m_values; }
  bool synchronize();

 private:
  std::shared_ptr<SettingsBackend> m_backend;
  mutable std::mutex m_lock;
  Dict m_values;
};

}  // namespace corva
