// Notification registration port: permission, the device token, remote notifications and the
// application icon's badge.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace corva {

// The platform's notification type mask.
enum NotificationType : unsigned {
  kNotificationTypeNone = 0,
  kNotificationTypeBadge = 1,
  kNotificationTypeSound = 2,
  kNotificationTypeAlert = 4,
};

enum class ApplicationState { Active, Inactive, Background };
const char* applicationStateName(ApplicationState state);

// Receives the platform's answers. Every call comes on the main thread, never inside the
// RemoteNotifications call that caused it. For one registration the permission answer always
// comes before the token or its failure.
class RemoteNotificationsDelegate {
 public:
  virtual ~RemoteNotificationsDelegate() = default;
  virtual void didRegisterUserNotificationSettings(unsigned grantedTypes) = 0;
  virtual void didRegisterForRemoteNotificationsWithDeviceToken(
      const std::vector<unsigned char>& token) = 0;
  virtual void didFailToRegisterForRemoteNotificationsWithError(const std::string& error) = 0;
  // A push payload (as the service sent it: any JSON value) delivered to the running app.
  virtual void didReceiveRemoteNotification(const nlohmann::json& payload,
                                            ApplicationState state) = 0;
};

// Called on the main thread only.
class RemoteNotifications {
 public:
  virtual ~RemoteNotifications() = default;
  virtual void setDelegate(RemoteNotificationsDelegate* delegate) = 0;
  // Asks for permission to show these types; the answer comes later through the delegate.
  virtual void registerUserNotificationSettings(unsigned types) = 0;
  // Asks for a device token; it (or the failure) comes later, after the permission answer.
  virtual void registerForRemoteNotifications() = 0;
  // The types granted by the last answer (none before the first answer).
  virtual unsigned currentUserNotificationSettings() const = 0;
  // The application icon's unread count.
  virtual void setApplicationIconBadgeNumber(long number) = 0;
  virtual long applicationIconBadgeNumber() const = 0;
};

}  // namespace corva
