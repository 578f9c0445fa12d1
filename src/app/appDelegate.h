// The application delegate: launch sequence, the two root screens, life-cycle events and the
// URLs that open the app.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "menus/tabSubMenuView.h"
#include "platform/notifications.h"
#include "push/pushClient.h"
#include "push/pushConsent.h"
#include "services/services.h"
#include "startup/startupHost.h"
#include "ui/uiResponder.h"
#include "ui/uiTabBarController.h"
#include "ui/uiWindow.h"
#include "web/containerHost.h"

namespace corva {

class IntroViewController;
class mainView;
class globalInfo;
class serverConnect;
class UIAlertController;

struct LaunchOptions {
  std::optional<std::string> url;  // UIApplicationLaunchOptionsURLKey
  // UIApplicationLaunchOptionsRemoteNotificationKey / ...LocalNotificationKey
  std::optional<nlohmann::json> remoteNotification;
  std::optional<nlohmann::json> localNotification;
};

class AppDelegate : public UIResponder,
                    public TabSubMenuViewwDelegate,
                    public RemoteNotificationsDelegate,
                    public PushClientDelegate,
                    public ContainerHost,
                    public PushConsent,
                    public StartupHost {
 public:
  CORVA_DECLARE_CLASS(AppDelegate)
  explicit AppDelegate(Services& services);
  ~AppDelegate() override;

  // The shared application's delegate, or nullptr before launch.
  static AppDelegate* shared();

  bool didFinishLaunchingWithOptions(const LaunchOptions& options);
  void userInit();
  bool openURL(const std::string& url, const Dict& options);
  bool handleOpenURL(const std::string& url);
  void createMain() override;
  void showMain() override;
  void showIntro();
  void showPushSetting() override;
  void createPushSetting() {}
  void hideTabBarController();
  void selectTabBarIndex(long index) override;
  UIViewController* rootViewController() override;
  bool isModal(UIViewController& controller);
  void dismissModal(UIViewController& controller);
  std::vector<std::string> describablePropertyNames(const UIResponder& object) const;
  void didTabSubMenuViewClickButton(long index) override;
  void startBackground();
  void endBackground() {}

  void applicationWillResignActive() {}
  void applicationDidEnterBackground() {}
  void applicationWillEnterForeground();
  void applicationDidBecomeActive() {}
  void applicationWillTerminate();
  void procUnRegisterPushOnAppWillTerminate();
  // After every finished page load: once per installation, the page's consent popup.
  void procRegisterPush() override;

  // The site's login hand-off (a login object, or none when it did not parse); records the
  // login once the web view's cookie store has answered the remember-me question.
  void setEcLogin(const std::optional<nlohmann::json>& login) override;
  void procLoginPush(const std::string& memberId);
  // The login and logout effects in arrival order (the container's logout goes here too).
  SessionEffects& sessionEffects() override { return m_sessionEffects; }
  // The site's push-consent messages.
  void onSettingPush() override;
  void offSettingPush() override;
  // At token receipt: registers the token with the store through `connects` when it differs
  // from the "uid" kept in global_info.plist, and hands the push-receive flag ("Y"/"N") to the
  // container (now, or when it is created). appDelegateConnect.cpp.
  void connectUidIfNeeded(const std::string& tokenText, const std::string& pushRecvYn);

  // Push registration and reception (src/push/appDelegatePush.cpp).
  void fnRgisterRemotePush();
  void didRegisterUserNotificationSettings(unsigned grantedTypes) override;
  void didRegisterForRemoteNotificationsWithDeviceToken(
      const std::vector<unsigned char>& token) override;
  void didFailToRegisterForRemoteNotificationsWithError(const std::string& error) override;
  void didReceiveRemoteNotification(const nlohmann::json& payload, ApplicationState state) override;
  void didReceiveLocalNotification(const nlohmann::json& notification);
  void pushTokenRegistered(const PushResult& result) override;
  void pushMessageReceived(const PushMessage& message, const nlohmann::json& payload,
                           const std::string& tag) override;
  void pushClickEventSent(const PushResult& result) override;
  void pushReadEventSent(const PushResult& result) override;
  void showPmsAlert(double unused);
  // The window became the container's: a push alert still open over the intro comes back, and
  // pushes waiting for the window are shown.
  void pushAlertAfterShowMain();

  std::shared_ptr<UIWindow> window;
  std::shared_ptr<IntroViewController> introViewController;
  std::shared_ptr<UITabBarController> m_tabBarController;
  std::shared_ptr<corva::mainView> mainView;
  std::shared_ptr<serverConnect> connects;
  UserDefaults* m_userDefaults = nullptr;
  // The link and title of the push alert on screen; each alert's "확인" opens its own link.
  std::optional<std::string> pmsLink;
  std::optional<std::string> pmsTitle;
  // "Y" when any notification type was enabled at the permission request, else "N".
  std::string m_pushRecvYn = "N";
  // The platform has answered the permission request of this launch.
  bool m_permissionAnswered = false;
  bool bAppStartedWithNoti = false;
  unsigned long m_bgTask = 0;

 private:
  void changeMarketingConsent(bool on);
  // A received push waiting for the window's root to be free, in arrival order.
  struct PendingPush {
    PushMessage message;
    nlohmann::json payload;
    bool reported = false;  // its read report went out when it was first shown
  };
  // Shows the first waiting push when the root presents nothing; else waits for a dismissal.
  void showNextPush();
  std::shared_ptr<UIAlertController> pushAlert(const PendingPush& push);
  void watchDismissals();
  Services& m_services;
  std::deque<PendingPush> m_pendingPushes;
  // The push alert on screen, while it is open, and its push.
  std::weak_ptr<UIAlertController> m_shownPushAlert;
  PendingPush m_shownPush;
  // A URL that opened the app before the container existed; loaded once it does.
  std::optional<std::string> m_pendingURL;
  SessionEffects m_sessionEffects;
  // Lets late completions (the cookie store's answer) see that the delegate is gone.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace corva
