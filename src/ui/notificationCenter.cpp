/*
 * Keeps a list of observers, each tied to its owner by a weak reference and filed under the
 * owner's raw address, which is the key for removal. Posting first drops observers whose owners
 * are gone, then copies the list and calls the matching handlers in the order they were added.
 */
#include "ui/notificationCenter.h"

#include <algorithm>

namespace corva {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

void NotificationCenter::reset() { defaultCenter().m_observers.clear(); }

void NotificationCenter::addObserver(const std::shared_ptr<const void>& owner, std::string name,
                                     std::function<void(const Notification&)> handler) {
  if (!owner || !handler) return;
  // The handler sits behind a shared pointer so it keeps one identity across the snapshot copy in
  // postNotificationName, where that pointer shows whether the observer is still registered.
  m_observers.push_back(
      {owner.get(), owner, std::move(name),
       std::make_shared<std::function<void(const Notification&)>>(std::move(handler))});
}

void NotificationCenter::removeObserver(const void* owner) {
  std::erase_if(m_observers, [owner](const Observer& o) { return o.key == owner; });
}

void NotificationCenter::removeObserver(const void* owner, const std::string& name) {
  std::erase_if(m_observers, [&](const Observer& o) { return o.key == owner && o.name == name; });
}

void NotificationCenter::postNotificationName(const std::string& name, const void* object) {
  std::erase_if(m_observers, [](const Observer& o) { return o.owner.expired(); });
  // A copy: handlers may change the list. Each is checked again before it is called, so one
  // removed by an earlier handler is not called.
  auto snapshot = m_observers;
  Notification note{name, object};
  for (const auto& o : snapshot) {
    if (o.name != name) continue;
    // Holding the lock keeps the owner alive until its handler returns.
    auto owner = o.owner.lock();
    if (!owner) continue;
    bool stillThere = std::any_of(m_observers.begin(), m_observers.end(),
                                  [&](const Observer& x) { return x.handler == o.handler; });
    if (stillThere) (*o.handler)(note);
  }
}

size_t NotificationCenter::observerCount(const std::string& name) const {
  return static_cast<size_t>(std::count_if(m_observers.begin(), m_observers.end(), [&](auto& o) {
    return o.name == name && !o.owner.expired();
  }));
}

}  // namespace corva
