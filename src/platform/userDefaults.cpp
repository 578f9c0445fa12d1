/*
 * Keeps every setting in one in-memory dictionary loaded from the backend at construction. Each
 * single-key read and write takes the mutex. synchronize() copies the dictionary under that lock
 * and hands the copy to the backend outside it, so a slow save does not hold up other threads.
 */
#include "platform/userDefaults.h"

#include "platform/log.h"

namespace corva {

UserDefaults::UserDefaults(std::shared_ptr<SettingsBackend> backend)
    : m_backend(std::move(backend)), m_values(m_backend->load()) {}

std::optional<Value> UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard lock(m_lock);
  auto it = m_values.find(key);
  if (it == m_values.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  std::lock_guard lock(m_lock);
  auto it = m_values.find(key);
  // A key that holds something other than text, such as a number, reads as absent, just like a
  // missing key.
  if (it == m_values.end() || !it->second.string()) return std::nullopt;
  return *it->second.string();
}

bool UserDefaults::boolForKey(const std::string& key) const {
  std::lock_guard lock(m_lock);
  auto it = m_values.find(key);
  if (it == m_values.end()) return false;
  if (auto b = it->second.boolean()) return *b;
  // Non-booleans go through integerValue: the text "1" reads true, and the real 0.5 truncates to 0
  // and reads false.
  auto n = it->second.integerValue();
  return n && *n != 0;
}

void UserDefaults::setObject(const Value& value, const std::string& key) {
  std::lock_guard lock(m_lock);
  m_values[key] = value;
}

void UserDefaults::removeObjectForKey(const std::string& key) {
  std::lock_guard lock(m_lock);
  m_values.erase(key);
}

bool UserDefaults::synchronize() {
  Dict snapshot;
  {
    std::lock_guard lock(m_lock);
    snapshot = m_values;
  }
  if (m_backend->save(snapshot)) return true;
  // The in-memory values stay as they are, so a later synchronize saves the whole dictionary
  // again.
  diag(">>>>>> UserDefaults::synchronize - settings could not be saved");
  return false;
}

}  // namespace corva
