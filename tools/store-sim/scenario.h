// Free-form settings that tests hand to the simulator's routes (what the store answers).
#pragma once
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace storesim {

class Scenario {
 public:
  // Each member of `members` replaces the member of the same name.
  void merge(const nlohmann::json& members);
  void clear();
  nlohmann::json snapshot() const;
  // The member `name`, or null.
  nlohmann::json get(const std::string& name) const;

 private:
  mutable std::mutex mutex_;
  nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace storesim
