// The app's push half: the permission and the token, the customer's login and consent at the
// push service, the push settings screen and the consent question, and received pushes shown
// one at a time over the window's root. The application delegate holds it and passes the
// platform's and the push client's callbacks on; what it needs of the app comes through
// PushHost.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifications.h"
#include "services/pushMessaging.h"
#include "services/services.h"

namespace corva {

class UIAlertController;
class UIViewController;
class UIWindow;

class PushHost {
 public:
  virtual ~PushHost() = default;
  // The app's window (toasts; alerts over its root); nullptr before there is one.
  virtual UIWindow* pushWindow() = 0;
  // A confirmed push's link, for the container to load.
  virtual void openPushLink(const std::string& link) = 0;
  // The device token (hex) arrived with the permission's flag: the container and the store
  // learn it.
  virtual void deviceTokenArrived(const std::string& token, const std::string& pushRecvYn) = 0;
  // Once per installation after a page load: the store's page asks for consent itself.
  virtual void askPageForConsent() = 0;
};

class PushCoordinator {
 public:
  PushCoordinator(Services& services, PushHost& host);
  ~PushCoordinator();

  void fnRgisterRemotePush();
  void didRegisterUserNotificationSettings(unsigned grantedTypes);
  void didRegisterForRemoteNotificationsWithDeviceToken(const std::vector<unsigned char>& token);
  void didFailToRegisterForRemoteNotificationsWithError(const std::string& error);
  void didReceiveRemoteNotification(const nlohmann::json& payload, ApplicationState state);
  void didReceiveLocalNotification(const nlohmann::json& notification);
  void pushTokenRegistered(const PushResult& result);
  void pushMessageReceived(const PushMessage& message, const nlohmann::json& payload,
                           const std::string& tag);
  void pushClickEventSent(const PushResult& result);
  void pushReadEventSent(const PushResult& result);
  void procLoginPush(const std::string& memberId);
  void onSettingPush() { changeMarketingConsent(true); }
  void offSettingPush() { changeMarketingConsent(false); }
  void showPushSetting();
  void showPmsAlert(double unused);
  void procRegisterPush();
  // The window became the container's: a push alert still open over the intro comes back, and
  // pushes waiting for the window are shown.
  void pushAlertAfterShowMain();

  // The link and title of the push alert on screen; each alert's "확인" opens its own link.
  std::optional<std::string> pmsLink;
  std::optional<std::string> pmsTitle;
  // "Y" when any notification type was enabled at the permission request, else "N".
  std::string m_pushRecvYn = "N";
  // The platform has answered the permission request of this launch.
  bool m_permissionAnswered = false;

 private:
  // A received push waiting for the window's root to be free, in arrival order.
  struct PendingPush {
    PushMessage message;
    nlohmann::json payload;
    bool reported = false;  // its read report went out when it was first shown
  };
  void changeMarketingConsent(bool on);
  UIViewController* root() const;
  // Shows the first waiting push when the root presents nothing; else waits for a dismissal.
  void showNextPush();
  std::shared_ptr<UIAlertController> pushAlert(const PendingPush& push);
  void watchDismissals();

  Services& m_services;
  PushHost& m_host;
  std::deque<PendingPush> m_pendingPushes;
  // The push alert on screen, while it is open, and its push.
  std::weak_ptr<UIAlertController> m_shownPushAlert;
  PendingPush m_shownPush;
  // Lets late completions and observers see that the coordinator is gone.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace corva
