// Network reachability port.
#pragma once
#include <cstdint>
#include <functional>
#include <map>

namespace corva {

// 0 not reachable, 1 reachable without a metered link (Wi-Fi), 2 metered (mobile network).
// currentStatus() may be called on any thread and answers without blocking. Observers are
// added, removed and called on the main thread only.
class Reachability {
 public:
  using ObserverId = std::uint64_t;
  using Observer = std::function<void(int status)>;

  virtual ~Reachability() = default;
  virtual int currentStatus() const = 0;

  // `observer` runs after every change of the status, with the new one, until it is removed.
  // A monitor that cannot see changes never calls it.
  ObserverId addObserver(Observer observer);
  // Unknown or removed ids are ignored; an observer may remove itself (or another) while called.
  void removeObserver(ObserverId id);

 protected:
  // For implementations: the status changed to `status`.
  void notifyObservers(int status);

 private:
  std::map<ObserverId, Observer> m_observers;
  ObserverId m_nextId = 1;
};

}  // namespace corva
