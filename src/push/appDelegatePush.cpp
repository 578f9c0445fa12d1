// The application delegate's push operations: permission and token, the customer's login and
// consent at the push service, the settings screen, and received pushes.
#include <ctime>

#include "app/appDelegate.h"
#include "app/globalInfo.h"
#include "app/globalObject.h"
#include "platform/log.h"
#include "push/pushLink.h"
#include "push/pushViewController.h"
#include "ui/uiAlertController.h"
#include "ui/uiApplication.h"
#include "ui/uiToast.h"
#include "web/mainView.h"

namespace corva {

namespace {
constexpr unsigned kRequestedTypes = kNotificationTypeAlert | kNotificationTypeSound;  // 6

// Formats the local calendar date as year, month and day with Korean unit labels, for the consent
// toast. localtime_r fills a local tm rather than a shared static one.
std::string consentDate(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y년 %m월 %d일", &local);
  return buf;
}

std::string resultText(const PushResult& result) {
  // A success reads just "success"; a failure joins the service's code and message with a space.
  return result.success ? "success" : result.code + " " + result.message;
}

}  // namespace

// Asks the platform for alert and sound permission and for a device token. It then records in
// m_pushRecvYn whether any notification type is currently enabled. The platform's later answer in
// didRegisterUserNotificationSettings overwrites that value.
void AppDelegate::fnRgisterRemotePush() {
  RemoteNotifications* center = m_services.notifications;
  if (!center) return;
  center->registerUserNotificationSettings(kRequestedTypes);
  center->registerForRemoteNotifications();
  unsigned enabled = center->currentUserNotificationSettings();
  m_pushRecvYn = enabled != kNotificationTypeNone ? "Y" : "N";
  diag("%s",
       enabled != kNotificationTypeNone ? "푸쉬알림이 설정되어 있음" : "푸쉬알림이 설정되지 않음");
}

void AppDelegate::didRegisterUserNotificationSettings(unsigned grantedTypes) {
  // The platform's answer to the request above: it holds for the rest of the launch.
  m_pushRecvYn = grantedTypes != kNotificationTypeNone ? "Y" : "N";
  diag(">>>>>> %s - types:%u", "AppDelegate::didRegisterUserNotificationSettings", grantedTypes);
  PushClient* client = m_services.push;
  // The service's config is changed only when the client is ready, the person granted no
  // notification type, and the client's notiFlag is set.
  if (client && client->isReady() && grantedTypes == kNotificationTypeNone && client->notiFlag()) {
    client->setConfig(false, true);
  }
}

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(
    const std::vector<unsigned char>& token) {
  // The token is kept in two forms: lower-case hex text under UD_PUSH_ID and raw bytes under
  // UD_PMS_PUSH_ID. Each is written only when it differs, and one synchronize saves both.
  const std::string text = hexString(token.data(), token.size());
  diag(">>>>>> %s - token:%s", "AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken",
       redact(text).c_str());
  if (m_userDefaults->stringForKey("UD_PUSH_ID") != text) {
    m_userDefaults->setObject(text, "UD_PUSH_ID");
  }
  Bytes bytes(token.begin(), token.end());
  auto stored = m_userDefaults->objectForKey("UD_PMS_PUSH_ID");
  if (!stored || !stored->bytes() || *stored->bytes() != bytes) {
    m_userDefaults->setObject(bytes, "UD_PMS_PUSH_ID");
  }
  m_userDefaults->synchronize();
  // The main view gets the hex text, while the push client gets the raw token.
  if (mainView) mainView->deviceToken = text;
  if (m_services.push) m_services.push->registerToken(token);
  // Then the store learns the token (once it has confirmed it, not again).
  connectUidIfNeeded(text, m_pushRecvYn);
}

void AppDelegate::didFailToRegisterForRemoteNotificationsWithError(const std::string& error) {
  diag(">>>>>> %s - %s", "AppDelegate::didFailToRegisterForRemoteNotificationsWithError",
       error.c_str());
  if (m_services.push) m_services.push->certify();
}

// This and the next two callbacks only log the push service's answer; nothing is retried.
void AppDelegate::pushTokenRegistered(const PushResult& result) {
  diag(">>>>>> %s - %s", "AppDelegate::pushTokenRegistered", resultText(result).c_str());
}

void AppDelegate::pushClickEventSent(const PushResult& result) {
  diag(">>>>>> %s - %s", "AppDelegate::pushClickEventSent", resultText(result).c_str());
}

void AppDelegate::pushReadEventSent(const PushResult& result) {
  diag(">>>>>> %s - %s", "AppDelegate::pushReadEventSent", resultText(result).c_str());
}

void AppDelegate::procLoginPush(const std::string& memberId) {
  // "(null)" is what the site's hand-off gives for no member id; it names nobody.
  diag(">>>>>> %s - custId:%s", "AppDelegate::procLoginPush",
       memberId == "(null)" ? memberId.c_str() : redact(memberId).c_str());
  if (!m_services.push) return;
  // The login result is only logged.
  m_services.push->login(memberId, [](const PushResult& result) {
    diag(">>>>>> %s - login %s", "AppDelegate::procLoginPush", resultText(result).c_str());
  });
}

void AppDelegate::onSettingPush() { changeMarketingConsent(true); }

void AppDelegate::offSettingPush() { changeMarketingConsent(false); }

void AppDelegate::changeMarketingConsent(bool on) {
  const char* fn = on ? "AppDelegate::onSettingPush" : "AppDelegate::offSettingPush";
  diag(">>>>>> %s - push consent %s", fn, on ? "on" : "off");
  // The date is taken when the change is asked for, not when the service answers, so the toast
  // names the day of the request.
  const std::string date = consentDate(m_services.clock->now());
  if (!m_services.push) return;
  // The weak copy of m_alive lets a late answer from the service return without touching a
  // delegate that is gone.
  std::weak_ptr<bool> alive = m_alive;
  m_services.push->setConfig(true, true, on, [this, alive, fn, on, date](const PushResult& result) {
    if (!alive.lock()) return;
    // A refusal from the service is only logged, and no toast is shown.
    if (!result.success) {
      diag(">>>>>> %s - code:%s msg:%s", fn, result.code.c_str(), result.message.c_str());
      return;
    }
    // The toast says that consent, or refusal, was processed as of that date.
    std::string text = date + (on ? " 기준으로 알림 서비스 수신동의가 정상적으로 처리되었습니다."
                                  : " 기준으로 알림 서비스 수신거부가 정상적으로 처리되었습니다.");
    if (window) UIToastView::show(*window, text, *m_services.queue);
  });
}

void AppDelegate::showPushSetting() {
  // Prefers the application's key window and falls back to the delegate's own; without a root
  // controller the settings screen is not shown.
  UIWindow* key = UIApplication::shared().keyWindow;
  if (!key) key = window.get();
  UIViewController* root = key ? key->rootViewController() : nullptr;
  if (!root) return;
  auto controller = std::make_shared<PushViewController>();
  controller->modalPresentationStyle = 6;  // over current context
  root->presentViewController(controller, true);
}

void AppDelegate::showPmsAlert(double) {
  UIViewController* root = window ? window->rootViewController() : nullptr;
  if (!root) return;
  auto alert = UIAlertController::alertControllerWithTitle(
      "", "해당 기기로 이벤트,상품할인 등의 \n 정보를 전송하려고 합니다.");
  std::weak_ptr<bool> alive = m_alive;
  // Both buttons lead to the same consent change as the settings screen: the cancel-style one
  // refuses, the default one agrees.
  alert->addAction({"허용안함", UIAlertActionStyle::Cancel, [this, alive](const UIAlertAction&) {
                      if (alive.lock()) offSettingPush();
                    }});
  alert->addAction({"허용", UIAlertActionStyle::Default, [this, alive](const UIAlertAction&) {
                      if (alive.lock()) onSettingPush();
                    }});
  root->presentViewController(alert, true);
}

void AppDelegate::procRegisterPush() {
  UserDefaults& settings = *m_userDefaults;
  // Runs once per install, since any stored value counts as done, not only "YES". The flag is
  // saved before the page is asked for its consent popup, so it is not asked again on a later
  // launch.
  if (settings.objectForKey("IS_PUSH_INITED")) return;
  settings.setObject("YES", "IS_PUSH_INITED");
  settings.synchronize();
  if (mainView && mainView->webview) {
    mainView->webview->stringByEvaluatingJavaScriptFromString("javascript:pushConfirmPopupCall()");
  }
}

// Logs the customer out locally on exit. It clears the stored id and token in both the settings
// and the shared dictionary, and sets auto-login to the text "0". Only after saving does it mark
// the shared login state "N".
void AppDelegate::procUnRegisterPushOnAppWillTerminate() {
  GlobalObject* store = GlobalObject::sharedInstance();
  Dict& shared = store->getShareData();
  m_userDefaults->setObject("", "UD_USER_ID");
  m_userDefaults->setObject("", "UD_USER_TOKEN");
  shared["SD_USER_ID"] = "";
  shared["SD_USER_TOKEN"] = "";
  m_userDefaults->setObject("0", "UD_AUTO_LOGIN_FLAG");
  m_userDefaults->synchronize();
  shared["SD_LOGIN_STATE"] = "N";
}

// Reception.

void AppDelegate::didReceiveRemoteNotification(const nlohmann::json& payload,
                                               ApplicationState state) {
  diag(">>>>>> %s - application state: %s", "AppDelegate::didReceiveRemoteNotification",
       applicationStateName(state));
  // The "didReceive" tag tells pushMessageReceived this push did not arrive at launch.
  if (m_services.push) m_services.push->receivePush(payload, "didReceive");
}

void AppDelegate::didReceiveLocalNotification(const nlohmann::json&) {
  diag(">>>>>> %s - local notification", "AppDelegate::didReceiveLocalNotification");
}

void AppDelegate::pushMessageReceived(const PushMessage& message, const nlohmann::json& payload,
                                      const std::string& tag) {
  const char* fn = "AppDelegate::pushMessageReceived";
  diag(">>>>>> %s - tag:%s msgId:%lld %s", fn, tag.c_str(), static_cast<long long>(message.msgId),
       resultText(message.result).c_str());
  // Every message, readable or not, clears the badge and is reported as read.
  if (m_services.notifications) m_services.notifications->setApplicationIconBadgeNumber(0);
  if (m_services.push) {
    m_services.push->readMsg(message.msgId, [fn](const PushResult& result) {
      diag(">>>>>> %s - read report %s", fn, resultText(result).c_str());
    });
  }
  // Only a push delivered at launch is tracked for moving once the main screen is shown.
  const bool fromLaunch = tag == "didFinish";
  // A message the client could not read shows the payload's alert text, with two buttons that do
  // nothing.
  if (!message.result.success) {
    auto alert =
        UIAlertController::alertControllerWithTitle("[Push Message]", pushAlertText(payload));
    alert->addAction({"취소", UIAlertActionStyle::Cancel, nullptr});
    alert->addAction({"확인", UIAlertActionStyle::Default, nullptr});
    presentPushAlert(alert, fromLaunch);
    return;
  }
  auto alert =
      UIAlertController::alertControllerWithTitle(message.title.value_or(""), message.text);
  alert->addAction({"취소", UIAlertActionStyle::Cancel, nullptr});
  std::weak_ptr<bool> alive = m_alive;
  // pmsLink and pmsTitle are read at tap time. A later push therefore replaces what an earlier
  // alert that is still open would open, and nothing opens without both.
  alert->addAction({"확인", UIAlertActionStyle::Default, [this, alive](const UIAlertAction&) {
                      if (!alive.lock()) return;
                      if (!pmsLink || !pmsTitle || !mainView) return;
                      mainView->loadWebViewWithKeyValue(*pmsLink);
                    }});
  // A link that is absent, unreadable or not http(s) opens nothing, not an earlier link.
  pmsLink = message.link
                ? rebuildPushLink(*message.link,
                                  globalInfo::storeBase(m_services.bundle, m_services.storeBase))
                : std::nullopt;
  // Only a link that was present but refused is logged, cut to 200 characters.
  if (message.link && !pmsLink) {
    diag(">>>>>> %s - link refused: %s", fn, message.link->substr(0, 200).c_str());
  }
  pmsTitle = message.title;
  presentPushAlert(alert, fromLaunch);
}

void AppDelegate::presentPushAlert(std::shared_ptr<UIAlertController> alert, bool fromLaunch) {
  UIViewController* root = window ? window->rootViewController() : nullptr;
  if (!root) {
    diag(">>>>>> %s - no window to show the push in", "AppDelegate::presentPushAlert");
    return;
  }
  root->presentViewController(alert, true);
  // The alert is remembered, weakly, only when the presentation took effect.
  if (fromLaunch && alert->presentingViewController()) m_launchPushAlert = alert;
}

// Once the main screen is up, a launch alert shown on some controller other than the root is
// dismissed there without animation and presented again on the root. The weak reference is cleared
// either way, so this acts at most once per alert.
void AppDelegate::pushAlertAfterShowMain() {
  auto alert = m_launchPushAlert.lock();
  m_launchPushAlert.reset();
  if (!alert || !window) return;
  UIViewController* presenter = alert->presentingViewController();
  UIViewController* root = window->rootViewController();
  if (!presenter || !root || presenter == root) return;
  presenter->dismissViewControllerAnimated(false);
  root->presentViewController(alert, false);
}

}  // namespace corva
