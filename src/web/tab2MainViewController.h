// A test screen: a web view (no page loaded) and three buttons below it.
#pragma once
#include "ui/uiViewController.h"
#include "web/wkWebView.h"

namespace corva {

class Tab2MainViewController : public UIViewController {
 public:
  CORVA_DECLARE_CLASS(Tab2MainViewController)
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  // Tag 1 selects the fourth tab (index 3); tags 2 and 3 do nothing.
  void clickButton(UIButton& button);
  void clickButtonScan() {}
  void clickButtonSetting() {}

  std::shared_ptr<UIView> m_webView;  // a WKWebView when a web engine is there
  static constexpr double kStatusBarHeight = 20;
};

// A blank placeholder screen.
class EmptyViewController : public UIViewController {
 public:
  CORVA_DECLARE_CLASS(EmptyViewController)
  void viewDidLoad() override;
};

}  // namespace corva
