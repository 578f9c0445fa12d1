// The app's window: a view that shows its root controller's view and what is presented over it.
#pragma once
#include "ui/uiViewController.h"

namespace corva {

class UIWindow : public UIView {
 public:
  CORVA_DECLARE_CLASS(UIWindow)
  using UIView::UIView;

  UIViewController* rootViewController() const { return m_root.get(); }
  std::shared_ptr<UIViewController> rootViewControllerRef() const { return m_root; }
  void setRootViewController(std::shared_ptr<UIViewController> controller);
  void makeKeyAndVisible();
  bool isVisible() const { return m_visible; }
  // Hides the window; a key window hands the key back to the one that had it before.
  void resignAndHide();

  // Windows above the app's own (an alert's) have a higher level; the renderer stacks them.
  static constexpr double UIWindowLevelNormal = 0;
  static constexpr double UIWindowLevelAlert = 2000;
  double windowLevel = UIWindowLevelNormal;

 private:
  UIWindow* m_previousKey = nullptr;
  std::shared_ptr<UIViewController> m_root;
  bool m_visible = false;
};

}  // namespace corva
