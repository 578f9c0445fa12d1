// The site's login hand-off and push-consent messages, as the application delegate takes them.
#include <vector>

#include "app/appDelegate.h"
#include "platform/log.h"
#include "services/globalInfo.h"
#include "services/globalObject.h"
#include "web/dialogBridge.h"
#include "web/mainView.h"

namespace corva {

namespace {
constexpr const char* kRememberMeCookie = "corvadinKRRM";
}  // namespace

void AppDelegate::setEcLogin(const std::optional<nlohmann::json>& login) {
  const LoginFields fields = loginFieldsOf(login);
  GlobalObject* store = GlobalObject::sharedInstance();
  Dict& shared = store->getShareData();
  shared["EC_USER_NAME"] = fields.userName;
  shared["EC_USER_ID"] = fields.userId;
  shared["EC_MEMBER_ID"] = fields.memberId;

  // The rest waits for the remember-me answer: the cookie lives in the web view's own store.
  // It keeps its place in line, so what arrives meanwhile happens after it.
  std::weak_ptr<bool> alive = m_alive;
  SessionEffects::Place place = m_sessionEffects.reserve();
  auto record = [this, alive, fields, place](bool autoLogin) {
    if (!alive.lock()) return;
    m_sessionEffects.fill(place, [this, fields, autoLogin] {
      const std::string regId = GlobalObject::apiCommonBodyDeviceInfo().value("regId", "");
      m_userDefaults->setObject("N", "DF_IS_LOGOUT");
      m_userDefaults->synchronize();
      GlobalObject::sharedInstance()->setLogInInfo(fields.userId, regId, autoLogin);
      procLoginPush(fields.memberId);
    });
  };
  if (!mainView || !mainView->webview || !mainView->info) {
    diag(">>>>>> %s - no web view to ask for the remember-me cookie", "AppDelegate::setEcLogin");
    record(false);
    return;
  }
  mainView->webview->httpCookieStore().getCookies(mainView->info->url("home"),
                                                  [record](std::vector<WebCookie> cookies) {
                                                    bool autoLogin = false;
                                                    for (const WebCookie& cookie : cookies) {
                                                      if (cookie.name == kRememberMeCookie)
                                                        autoLogin = true;
                                                    }
                                                    record(autoLogin);
                                                  });
}

}  // namespace corva
