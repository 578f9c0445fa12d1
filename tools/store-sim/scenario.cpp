/*
 * Holds test settings as one JSON object behind a mutex. merge replaces top-level members whole,
 * and snapshot and get return copies taken under the lock.
 */
#include "scenario.h"

namespace storesim {

void Scenario::merge(const nlohmann::json& members) {
  std::lock_guard lock(mutex_);
  for (const auto& [name, value] : members.items()) values_[name] = value;
}

void Scenario::clear() {
  std::lock_guard lock(mutex_);
  values_ = nlohmann::json::object();
}

nlohmann::json Scenario::snapshot() const {
  std::lock_guard lock(mutex_);
  return values_;
}

nlohmann::json Scenario::get(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(name);
  return found == values_.end() ? nlohmann::json() : *found;
}

}  // namespace storesim
