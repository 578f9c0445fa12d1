// A tab-bar controller: its view holds the content view (index 0) and the bar as direct subviews.
#pragma once
#include <vector>

#include "ui/uiViewController.h"

namespace corva {

class UITabBarController : public UIViewController {
 public:
  CORVA_DECLARE_CLASS(UITabBarController)
  static constexpr double kTabBarHeight = 49;

  void loadView() override;
  void setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers);
  const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const {
    return m_controllers;
  }
  long selectedIndex() const { return m_selectedIndex; }
  // Out-of-range indexes are ignored.
  void setSelectedIndex(long index);
  UIViewController* selectedViewController() const;
  std::shared_ptr<UIView> tabBar();

  void beginAppearance(bool appearing, bool animated) override;
  // Every tab's controller hears of a new size, shown or not: each lays out for it.
  void viewWillTransitionToSize(Size size) override;
  void endAppearance(bool appearing, bool animated) override;

 private:
  void showSelected();
  std::vector<std::shared_ptr<UIViewController>> m_controllers;
  long m_selectedIndex = -1;
  std::shared_ptr<UIView> m_transitionView;
  std::shared_ptr<UIView> m_tabBar;
};

}  // namespace corva
