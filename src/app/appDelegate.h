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
#include "push/pushCoordinator.h"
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
                    public StartupHost,
                    public PushHost {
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
  void showPushSetting() override { m_push->showPushSetting(); }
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
  void procRegisterPush() override { m_push->procRegisterPush(); }

  // The site's login hand-off (a login object, or none when it did not parse); records the
  // login once the web view's cookie store has answered the remember-me question.
  void setEcLogin(const std::optional<nlohmann::json>& login) override;
  void procLoginPush(const std::string& memberId) { m_push->procLoginPush(memberId); }
  // The login and logout effects in arrival order (the container's logout goes here too).
  SessionEffects& sessionEffects() override { return m_sessionEffects; }
  // The site's push-consent messages.
  void onSettingPush() override { m_push->onSettingPush(); }
  void offSettingPush() override { m_push->offSettingPush(); }
  // At token receipt: registers the token with the store through `connects` when it differs
  // from the "uid" kept in global_info.plist, and hands the push-receive flag ("Y"/"N") to the
  // container (now, or when it is created). appDelegateConnect.cpp.
  void connectUidIfNeeded(const std::string& tokenText, const std::string& pushRecvYn);

  // Push registration and reception: the push half, which the delegate holds, does the work.
  PushCoordinator& pushCoordinator() { return *m_push; }
  void fnRgisterRemotePush() { m_push->fnRgisterRemotePush(); }
  void didRegisterUserNotificationSettings(unsigned grantedTypes) override {
    m_push->didRegisterUserNotificationSettings(grantedTypes);
  }
  void didRegisterForRemoteNotificationsWithDeviceToken(
      const std::vector<unsigned char>& token) override {
    m_push->didRegisterForRemoteNotificationsWithDeviceToken(token);
  }
  void didFailToRegisterForRemoteNotificationsWithError(const std::string& error) override {
    m_push->didFailToRegisterForRemoteNotificationsWithError(error);
  }
  void didReceiveRemoteNotification(const nlohmann::json& payload,
                                    ApplicationState state) override {
    m_push->didReceiveRemoteNotification(payload, state);
  }
  void didReceiveLocalNotification(const nlohmann::json& notification) {
    m_push->didReceiveLocalNotification(notification);
  }
  void pushTokenRegistered(const PushResult& result) override {
    m_push->pushTokenRegistered(result);
  }
  void pushMessageReceived(const PushMessage& message, const nlohmann::json& payload,
                           const std::string& tag) override {
    m_push->pushMessageReceived(message, payload, tag);
  }
  void pushClickEventSent(const PushResult& result) override { m_push->pushClickEventSent(result); }
  void pushReadEventSent(const PushResult& result) override { m_push->pushReadEventSent(result); }
  void showPmsAlert(double unused) { m_push->showPmsAlert(unused); }
  void pushAlertAfterShowMain() { m_push->pushAlertAfterShowMain(); }
  // The link and title of the push alert on screen.
  const std::optional<std::string>& pmsLink() const { return m_push->pmsLink; }
  const std::optional<std::string>& pmsTitle() const { return m_push->pmsTitle; }

  std::shared_ptr<UIWindow> window;
  std::shared_ptr<IntroViewController> introViewController;
  std::shared_ptr<UITabBarController> m_tabBarController;
  std::shared_ptr<corva::mainView> mainView;
  std::shared_ptr<serverConnect> connects;
  UserDefaults* m_userDefaults = nullptr;
  bool bAppStartedWithNoti = false;
  unsigned long m_bgTask = 0;

 private:
  // What the push half needs of the app.
  UIWindow* pushWindow() override { return window.get(); }
  void openPushLink(const std::string& link) override;
  void deviceTokenArrived(const std::string& token, const std::string& pushRecvYn) override;
  void askPageForConsent() override;

  Services& m_services;
  std::unique_ptr<PushCoordinator> m_push;
  // A URL that opened the app before the container existed; loaded once it does.
  std::optional<std::string> m_pendingURL;
  SessionEffects m_sessionEffects;
  // Lets late completions (the cookie store's answer) see that the delegate is gone.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace corva
