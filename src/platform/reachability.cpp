#include "platform/reachability.h"

#include <vector>

namespace corva {

Reachability::ObserverId Reachability::addObserver(Observer observer) {
  ObserverId id = m_nextId++;
  m_observers.emplace(id, std::move(observer));
  return id;
}

void Reachability::removeObserver(ObserverId id) { m_observers.erase(id); }

void Reachability::notifyObservers(int status) {
  // A copy of the ids: observers may add or remove observers while they are called.
  std::vector<ObserverId> ids;
  ids.reserve(m_observers.size());
  for (const auto& entry : m_observers) ids.push_back(entry.first);
  for (ObserverId id : ids) {
    auto it = m_observers.find(id);
    if (it == m_observers.end()) continue;
    Observer observer = it->second;  // may remove itself while it runs
    observer(status);
  }
}

}  // namespace corva
