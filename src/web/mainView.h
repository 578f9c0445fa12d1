// The web container page.
#pragma once
#include <optional>
#include <string>

#include "ui/uiViewController.h"

namespace corva {

class mainView : public UIViewController {
 public:
  CORVA_DECLARE_CLASS(mainView)
  // Loads a URL that opened the app (already turned into https) with the app headers.
  virtual void schemeReturnWebPage(const std::string& url);
  // The last URL handed over that is waiting for the web view.
  const std::optional<std::string>& pendingURL() const { return m_pendingURL; }

 private:
  std::optional<std::string> m_pendingURL;
};

}  // namespace corva
