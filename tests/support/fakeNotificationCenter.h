// A notification port that records what it is asked; the test plays the platform's answers.
#pragma once
#include <vector>

#include "platform/notifications.h"

namespace corva::test {

class FakeNotificationCenter : public RemoteNotifications {
 public:
  void setDelegate(RemoteNotificationsDelegate* d) override { delegate = d; }
  void registerUserNotificationSettings(unsigned types) override {
    requestedTypes.push_back(types);
  }
  void registerForRemoteNotifications() override { ++tokenRequests; }
  unsigned currentUserNotificationSettings() const override { return granted; }
  void setApplicationIconBadgeNumber(long number) override {
    badge = number;
    ++badgeWrites;
  }
  long applicationIconBadgeNumber() const override { return badge; }

  RemoteNotificationsDelegate* delegate = nullptr;
  std::vector<unsigned> requestedTypes;
  int tokenRequests = 0;
  unsigned granted = 0;
  long badge = 3;
  int badgeWrites = 0;
};

}  // namespace corva::test
