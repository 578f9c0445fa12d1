// The device's registration with the store at token receipt, through the delegate's connector.
#include "app/appDelegate.h"
#include "platform/log.h"
#include "services/serverConnect.h"
#include "web/mainView.h"

namespace corva {

void AppDelegate::connectUidIfNeeded(const std::string& tokenText, const std::string& pushRecvYn) {
  const char* fn = "AppDelegate::connectUidIfNeeded";
  // The container gets the flag now, or when it is created.
  m_push->m_pushRecvYn = pushRecvYn;
  if (mainView) mainView->pushRecvYn = pushRecvYn;
  if (tokenText.empty()) return;
  // "uid" is written only when the store answered "1": a token is sent once, and again on
  // the next start when it was not confirmed.
  Dict info = serverConnect::loadGlobalInfo();
  auto uid = info.find("uid");
  if (uid != info.end() && uid->second.string() && *uid->second.string() == tokenText) {
    diag(">>>>>> %s - already registered", fn);
    return;
  }
  if (!connects) connects = std::make_shared<serverConnect>();
  diag(">>>>>> %s - token:%s, pushRecvYn:%s", fn, redact(tokenText).c_str(), pushRecvYn.c_str());
  connects->setUidConnect(tokenText, m_services.bundle.string("CFBundleVersion"), pushRecvYn);
}

}  // namespace corva
