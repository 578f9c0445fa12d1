#include "web/mainView.h"

#include "platform/log.h"

namespace corva {

CORVA_DEFINE_CLASS(mainView, UIViewController, "webView", "info", "connect")

void mainView::schemeReturnWebPage(const std::string& url) {
  diag(">>>>>> %s - url:%s", "mainView::schemeReturnWebPage", url.c_str());
  m_pendingURL = url;
}

}  // namespace corva
