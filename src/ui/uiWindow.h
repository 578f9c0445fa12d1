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

 private:
  std::shared_ptr<UIViewController> m_root;
  bool m_visible = false;
};

}  // namespace corva
