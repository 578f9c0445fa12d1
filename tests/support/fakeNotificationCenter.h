// A notification port that records what it is asked and answers the permission request as the
// desktop does: later, on the main queue, never inside the call. The test plays the token.
#pragma once
#include <memory>
#include <vector>

#include "platform/mainQueue.h"
#include "platform/notifications.h"

namespace corva::test {

class FakeNotificationCenter : public RemoteNotifications {
 public:
  explicit FakeNotificationCenter(MainQueue& queue) : m_queue(queue) {}
  ~FakeNotificationCenter() override { *m_alive = false; }

  void setDelegate(RemoteNotificationsDelegate* d) override { delegate = d; }
  void registerUserNotificationSettings(unsigned types) override {
    requestedTypes.push_back(types);
    std::weak_ptr<bool> alive = m_alive;
    m_queue.post([this, alive, types] {
      if (!alive.lock()) return;
      granted = types & allowed;
      ++answers;
      if (delegate) delegate->didRegisterUserNotificationSettings(granted);
    });
  }
  void registerForRemoteNotifications() override { ++tokenRequests; }
  unsigned currentUserNotificationSettings() const override { return granted; }
  void setApplicationIconBadgeNumber(long number) override {
    badge = number;
    ++badgeWrites;
  }
  long applicationIconBadgeNumber() const override { return badge; }

  RemoteNotificationsDelegate* delegate = nullptr;
  // What the desktop lets the app show (the per-app setting); the answer grants what was asked
  // of it. `granted` stays none until the answer has run.
  unsigned allowed = kNotificationTypeAlert | kNotificationTypeSound | kNotificationTypeBadge;
  unsigned granted = kNotificationTypeNone;
  int answers = 0;
  std::vector<unsigned> requestedTypes;
  int tokenRequests = 0;
  long badge = 3;
  int badgeWrites = 0;

 private:
  MainQueue& m_queue;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace corva::test
