// The in-process notification centre: observers by name, posted to on the main thread.
// An observer belongs to an owner; it is never called once its owner is gone.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corva {

struct Notification {
  std::string name;
  const void* object = nullptr;  // the sender, when it names itself
};

class NotificationCenter {
 public:
  static NotificationCenter& defaultCenter();
  // Back to no observers (tests, between cases).
  static void reset();

  void addObserver(const std::shared_ptr<const void>& owner, std::string name,
                   std::function<void(const Notification&)> handler);
  // Removes every observer of `owner` (or only those for `name`).
  void removeObserver(const void* owner);
  void removeObserver(const void* owner, const std::string& name);
  // Calls the live observers of `name` in the order they were added. Observers may add or
  // remove observers (themselves included) while being called.
  void postNotificationName(const std::string& name, const void* object = nullptr);
  size_t observerCount(const std::string& name) const;

 private:
  struct Observer {
    const void* key;
    std::weak_ptr<const void> owner;
    std::string name;
    std::shared_ptr<std::function<void(const Notification&)>> handler;
  };
  std::vector<Observer> m_observers;
};

}  // namespace corva
