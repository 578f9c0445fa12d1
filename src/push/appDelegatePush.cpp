// The application delegate's push operations.
#include "app/appDelegate.h"
#include "app/globalObject.h"
#include "web/mainView.h"

namespace corva {

void AppDelegate::procRegisterPush() {
  UserDefaults& settings = *m_userDefaults;
  if (settings.objectForKey("IS_PUSH_INITED")) return;
  settings.setObject("YES", "IS_PUSH_INITED");
  settings.synchronize();
  if (mainView && mainView->webview) {
    mainView->webview->stringByEvaluatingJavaScriptFromString("javascript:pushConfirmPopupCall()");
  }
}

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

}  // namespace corva
