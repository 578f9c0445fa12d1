/*
 * Connects the platform's notification callbacks to the push client and the window. It requests
 * permission, forwards the device token, records marketing consent and shows each received push as
 * an alert. Pushes wait in m_pendingPushes, and showNextPush presents them one at a time;
 * watchDismissals makes it try again whenever a presented controller is dismissed. m_shownPush and
 * m_shownPushAlert remember the alert on screen, so repeats are dropped and pushAlertAfterShowMain
 * can move that alert to a new root. Callbacks that may outlive the coordinator check a weak copy
 * of m_alive first.
 */
#include "push/pushCoordinator.h"

#include <algorithm>

#include "platform/localTime.h"
#include "platform/log.h"
#include "push/pushClient.h"
#include "push/pushLink.h"
#include "push/pushViewController.h"
#include "services/globalInfo.h"
#include "ui/notificationCenter.h"
#include "ui/uiAlertController.h"
#include "ui/uiApplication.h"
#include "ui/uiToast.h"
#include "ui/uiWindow.h"

namespace corva {

namespace {
constexpr unsigned kRequestedTypes = kNotificationTypeAlert | kNotificationTypeSound;  // 6

// The date text in the consent toast uses this local-time format, taken when the change is
// requested.
std::string consentDate(std::chrono::system_clock::time_point now) {
  return localTimeText(now, "%Y년 %m월 %d일");
}

// Any granted type counts as enabled, not only the requested ones.
const char* permissionText(unsigned enabled) {
  return enabled != kNotificationTypeNone ? "푸쉬알림이 설정되어 있음" : "푸쉬알림이 설정되지 않음";
}

// Log text only: "success", or the failure's code and message.
std::string resultText(const PushResult& result) {
  return result.success ? "success" : result.code + " " + result.message;
}

}  // namespace

PushCoordinator::PushCoordinator(Services& services, PushHost& host)
    : m_services(services), m_host(host) {}

// watchDismissals registers its observer under m_alive's address, so this removes that observer.
PushCoordinator::~PushCoordinator() {
  NotificationCenter::defaultCenter().removeObserver(m_alive.get(),
                                                     UIViewController::kDidDismissNotification);
}

UIViewController* PushCoordinator::root() const {
  UIWindow* window = m_host.pushWindow();
  return window ? window->rootViewController() : nullptr;
}

// Requests alert and sound permission and a remote registration on each call. The token and
// permission answers come back through the didRegister methods.
void PushCoordinator::fnRgisterRemotePush() {
  RemoteNotifications* center = m_services.notifications;
  if (!center) return;
  center->registerUserNotificationSettings(kRequestedTypes);
  center->registerForRemoteNotifications();
  // The answer comes later on the queue; until then "none" only means "not known yet".
  if (!m_permissionAnswered) {
    diag("%s", "푸쉬알림 권한을 요청함: 응답 대기 중");
    return;
  }
  // Once permission has been answered, the current settings refresh m_pushRecvYn, so a change made
  // in the system settings is picked up on the next call.
  unsigned enabled = center->currentUserNotificationSettings();
  m_pushRecvYn = enabled != kNotificationTypeNone ? "Y" : "N";
  diag("%s", permissionText(enabled));
}

void PushCoordinator::didRegisterUserNotificationSettings(unsigned grantedTypes) {
  // The platform's answer to the request above: it holds for the rest of the launch.
  m_permissionAnswered = true;
  // Any granted type gives "Y"; none gives "N".
  m_pushRecvYn = grantedTypes != kNotificationTypeNone ? "Y" : "N";
  diag(">>>>>> %s - types:%u", "AppDelegate::didRegisterUserNotificationSettings", grantedTypes);
  diag("%s", permissionText(grantedTypes));
  PushMessaging* client = m_services.push;
  // When the customer has refused every type but the service still has notifications on for a
  // certified device, the service is told notifications off and messages on.
  if (client && client->isReady() && grantedTypes == kNotificationTypeNone && client->notiFlag()) {
    client->setConfig(false, true);
  }
}

void PushCoordinator::didRegisterForRemoteNotificationsWithDeviceToken(
    const std::vector<unsigned char>& token) {
  const std::string text = hexString(token.data(), token.size());
  diag(">>>>>> %s - token:%s", "AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken",
       redact(text).c_str());
  // Each stored copy, the hex text and the raw bytes under their own keys, is written only when it
  // differs, then both are flushed together.
  if (m_services.userDefaults->stringForKey("UD_PUSH_ID") != text) {
    m_services.userDefaults->setObject(text, "UD_PUSH_ID");
  }
  Bytes bytes(token.begin(), token.end());
  auto stored = m_services.userDefaults->objectForKey("UD_PMS_PUSH_ID");
  if (!stored || !stored->bytes() || *stored->bytes() != bytes) {
    m_services.userDefaults->setObject(bytes, "UD_PMS_PUSH_ID");
  }
  m_services.userDefaults->synchronize();
  // The client stores the token and certifies the device with it.
  if (m_services.push) m_services.push->registerToken(token);
  // Then the container and the store learn the token (the store once it has confirmed it).
  m_host.deviceTokenArrived(text, m_pushRecvYn);
}

void PushCoordinator::didFailToRegisterForRemoteNotificationsWithError(const std::string& error) {
  diag(">>>>>> %s - %s", "AppDelegate::didFailToRegisterForRemoteNotificationsWithError",
       error.c_str());
  // Certifies without a token, so the device still gets the device id that later login and
  // setConfig calls send.
  if (m_services.push) m_services.push->certify();
}

void PushCoordinator::pushTokenRegistered(const PushResult& result) {
  diag(">>>>>> %s - %s", "AppDelegate::pushTokenRegistered", resultText(result).c_str());
}

void PushCoordinator::pushClickEventSent(const PushResult& result) {
  diag(">>>>>> %s - %s", "AppDelegate::pushClickEventSent", resultText(result).c_str());
}

void PushCoordinator::pushReadEventSent(const PushResult& result) {
  diag(">>>>>> %s - %s", "AppDelegate::pushReadEventSent", resultText(result).c_str());
}

void PushCoordinator::procLoginPush(const std::string& memberId) {
  // "(null)" is what the site's hand-off gives for no member id; it names nobody.
  diag(">>>>>> %s - custId:%s", "AppDelegate::procLoginPush",
       memberId == "(null)" ? memberId.c_str() : redact(memberId).c_str());
  // The client's login itself rejects an empty id or "(null)".
  if (!m_services.push) return;
  m_services.push->login(memberId, [](const PushResult& result) {
    diag(">>>>>> %s - login %s", "AppDelegate::procLoginPush", resultText(result).c_str());
  });
}

// Notifications and messages are always sent as on; only the marketing flag follows the choice.
void PushCoordinator::changeMarketingConsent(bool on) {
  const char* fn = on ? "AppDelegate::onSettingPush" : "AppDelegate::offSettingPush";
  diag(">>>>>> %s - push consent %s", fn, on ? "on" : "off");
  // The date is taken when the change is asked for, not when the service answers.
  const std::string date = consentDate(m_services.clock->now());
  if (!m_services.push) return;
  std::weak_ptr<bool> alive = m_alive;
  m_services.push->setConfig(true, true, on, [this, alive, fn, on, date](const PushResult& result) {
    if (!alive.lock()) return;
    // A failure is only logged, and no toast tells the customer.
    if (!result.success) {
      diag(">>>>>> %s - code:%s msg:%s", fn, result.code.c_str(), result.message.c_str());
      return;
    }
    std::string text = date + (on ? " 기준으로 알림 서비스 수신동의가 정상적으로 처리되었습니다."
                                  : " 기준으로 알림 서비스 수신거부가 정상적으로 처리되었습니다.");
    // The toast appears only on success and only if the push window exists.
    if (UIWindow* window = m_host.pushWindow()) UIToastView::show(*window, text, *m_services.queue);
  });
}

void PushCoordinator::showPushSetting() {
  // The key window comes first; the push window is the fallback when there is none.
  UIWindow* key = UIApplication::shared().keyWindow;
  if (!key) key = m_host.pushWindow();
  UIViewController* root = key ? key->rootViewController() : nullptr;
  if (!root) return;
  auto controller = std::make_shared<PushViewController>();
  controller->modalPresentationStyle = 6;  // over current context
  root->presentViewController(controller, true);
}

void PushCoordinator::showPmsAlert(double) {
  UIViewController* root = this->root();
  if (!root) return;
  auto alert = UIAlertController::alertControllerWithTitle(
      "", "해당 기기로 이벤트,상품할인 등의 \n 정보를 전송하려고 합니다.");
  std::weak_ptr<bool> alive = m_alive;
  // Each button records the choice through the consent methods, which send it to the service.
  alert->addAction({"허용안함", UIAlertActionStyle::Cancel, [this, alive](const UIAlertAction&) {
                      if (alive.lock()) offSettingPush();
                    }});
  alert->addAction({"허용", UIAlertActionStyle::Default, [this, alive](const UIAlertAction&) {
                      if (alive.lock()) onSettingPush();
                    }});
  // 허용안함 records a choice: Escape must not make it.
  alert->escapeCancels = false;
  root->presentViewController(alert, true);
}

void PushCoordinator::procRegisterPush() {
  UserDefaults& settings = *m_services.userDefaults;
  // Any stored value marks the step as done. The marker is saved before the page is asked, so a
  // second call never asks twice.
  if (settings.objectForKey("IS_PUSH_INITED")) return;
  settings.setObject("YES", "IS_PUSH_INITED");
  settings.synchronize();
  m_host.askPageForConsent();
}

// Reception.

void PushCoordinator::didReceiveRemoteNotification(const nlohmann::json& payload,
                                                   ApplicationState state) {
  diag(">>>>>> %s - application state: %s", "AppDelegate::didReceiveRemoteNotification",
       applicationStateName(state));
  // Every application state is handled the same way; the client reports back through
  // pushMessageReceived.
  if (m_services.push) m_services.push->receivePush(payload, "didReceive");
}

void PushCoordinator::didReceiveLocalNotification(const nlohmann::json&) {
  diag(">>>>>> %s - local notification", "AppDelegate::didReceiveLocalNotification");
}

void PushCoordinator::pushMessageReceived(const PushMessage& message, const nlohmann::json& payload,
                                          const std::string& tag) {
  const char* fn = "AppDelegate::pushMessageReceived";
  diag(">>>>>> %s - tag:%s msgId:%lld %s", fn, tag.c_str(), static_cast<long long>(message.msgId),
       resultText(message.result).c_str());
  // The badge is cleared for every delivery, failures included.
  if (m_services.notifications) m_services.notifications->setApplicationIconBadgeNumber(0);
  // The same message delivered again while its alert waits or is open is not shown twice.
  const std::int64_t id = message.msgId;
  auto shown = m_shownPushAlert.lock();
  // Only positive ids are compared, so records without one are never dropped as repeats. A push
  // counts as shown only while its alert is still presented.
  const bool twice =
      id > 0 &&
      ((shown && shown->presentingViewController() && m_shownPush.message.msgId == id) ||
       std::any_of(m_pendingPushes.begin(), m_pendingPushes.end(),
                   [id](const PendingPush& waiting) { return waiting.message.msgId == id; }));
  if (twice) {
    diag(">>>>>> %s - msgId:%lld is already waiting or shown", fn, static_cast<long long>(id));
    return;
  }
  // Each push is queued first and shown from the queue, so one that cannot be shown now waits for
  // a dismissal.
  m_pendingPushes.push_back({message, payload, false});
  watchDismissals();
  showNextPush();
}

void PushCoordinator::watchDismissals() {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // Removing first keeps a single observer however many pushes arrive.
  center.removeObserver(m_alive.get(), UIViewController::kDidDismissNotification);
  std::weak_ptr<bool> alive = m_alive;
  center.addObserver(m_alive, UIViewController::kDidDismissNotification,
                     [this, alive](const Notification&) {
                       if (m_pendingPushes.empty()) return;
                       // After the dismissing button's own handler has run.
                       m_services.queue->post([this, alive] {
                         if (alive.lock()) showNextPush();
                       });
                     });
}

// Presents the oldest waiting push only when a root exists and presents nothing else. Otherwise
// the queue waits for the next dismissal or for pushAlertAfterShowMain.
void PushCoordinator::showNextPush() {
  if (m_pendingPushes.empty()) return;
  UIViewController* root = this->root();
  if (!root) {
    diag(">>>>>> %s - no window yet; %zu pushes wait", "AppDelegate::showNextPush",
         m_pendingPushes.size());
    return;
  }
  // A page alert, the settings screen or another push's alert: this one waits its turn.
  if (root->presentedViewController()) {
    diag(">>>>>> %s - %zu pushes wait while %s is shown", "AppDelegate::showNextPush",
         m_pendingPushes.size(), root->presentedViewController()->className().c_str());
    return;
  }
  PendingPush push = std::move(m_pendingPushes.front());
  m_pendingPushes.pop_front();
  auto alert = pushAlert(push);
  root->presentViewController(alert, true);
  // If the presentation did not take, the push goes back to the front unchanged.
  if (!alert->presentingViewController()) {
    m_pendingPushes.push_front(std::move(push));
    return;
  }
  // Reported read once the customer can see it, so that an unseen push stays unread.
  if (!push.reported && m_services.push) {
    m_services.push->readMsg(push.message.msgId, [](const PushResult& result) {
      diag(">>>>>> %s - read report %s", "AppDelegate::pushMessageReceived",
           resultText(result).c_str());
    });
  }
  // The push is marked even when no client exists, so a re-shown push never reports twice.
  push.reported = true;
  m_shownPushAlert = alert;
  m_shownPush = std::move(push);
}

// A failure record shows the payload's own alert text under a fixed title, with buttons that only
// close the alert.
std::shared_ptr<UIAlertController> PushCoordinator::pushAlert(const PendingPush& push) {
  const PushMessage& message = push.message;
  if (!message.result.success) {
    auto alert =
        UIAlertController::alertControllerWithTitle("[Push Message]", pushAlertText(push.payload));
    alert->addAction({"취소", UIAlertActionStyle::Cancel, nullptr});
    alert->addAction({"확인", UIAlertActionStyle::Default, nullptr});
    return alert;
  }
  // A link that is absent, unreadable or not http(s) opens nothing.
  std::optional<std::string> link =
      message.link ? rebuildPushLink(*message.link,
                                     globalInfo::storeBase(m_services.bundle, m_services.storeBase))
                   : std::nullopt;
  // Only the first 200 characters of a refused link are logged.
  if (message.link && !link) {
    diag(">>>>>> %s - link refused: %s", "AppDelegate::pushMessageReceived",
         message.link->substr(0, 200).c_str());
  }
  // pmsLink and pmsTitle hold the latest built alert's values, whichever alert is on screen.
  pmsLink = link;
  pmsTitle = message.title;
  auto alert =
      UIAlertController::alertControllerWithTitle(message.title.value_or(""), message.text);
  alert->addAction({"취소", UIAlertActionStyle::Cancel, nullptr});
  std::weak_ptr<bool> alive = m_alive;
  // Its own message's link, whatever arrived since.
  const bool opens = link && message.title;
  alert->addAction(
      {"확인", UIAlertActionStyle::Default, [this, alive, link, opens](const UIAlertAction&) {
         if (!alive.lock() || !opens) return;
         m_host.openPushLink(*link);
       }});
  return alert;
}

// Moves the alert on screen to the current root if another controller presents it, then shows
// whatever waits.
void PushCoordinator::pushAlertAfterShowMain() {
  auto alert = m_shownPushAlert.lock();
  UIViewController* root = this->root();
  UIViewController* presenter = alert ? alert->presentingViewController() : nullptr;
  // Only an alert still presented by a controller other than the current root is moved. A
  // dismissed alert has no presenter and is skipped.
  if (presenter && root && presenter != root) {
    // It lay over the intro, which has left the window: it comes back first, not read again.
    presenter->dismissViewControllerAnimated(false);
    m_shownPushAlert.reset();
    if (!root->presentedViewController()) {
      root->presentViewController(alert, false);
      m_shownPushAlert = alert;
    } else {
      // If the root already presents something, the shown push rejoins the front of the queue. Its
      // reported flag keeps it from being reported read twice.
      m_pendingPushes.push_front(m_shownPush);
      watchDismissals();
    }
  }
  // Any waiting pushes then get their turn, whether or not an alert was moved.
  showNextPush();
}

}  // namespace corva
