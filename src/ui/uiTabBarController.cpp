/*
 * Builds and runs a tab-bar controller. loadView makes a white root that holds a content view
 * above a 49-point bar, and the selected child's view is placed in that content view to fill it.
 * Switching tabs removes the old child's view before adding the new one. Each child's back pointer
 * points to this controller while the child is in the list. Appearance calls reach only the
 * selected child, while size changes reach every child.
 */
#include "ui/uiTabBarController.h"

#include "ui/uiApplication.h"

namespace corva {

namespace {
// File-local classes, so the described view tree names the content area and the bar by their own
// class names.
class UITransitionView : public UIView {
 public:
  CORVA_DECLARE_CLASS(UITransitionView)
  using UIView::UIView;
};
class UITabBar : public UIView {
 public:
  CORVA_DECLARE_CLASS(UITabBar)
  using UIView::UIView;
};
CORVA_DEFINE_CLASS(UITransitionView, UIView)
CORVA_DEFINE_CLASS(UITabBar, UIView, "items", "selectedItem", "barTintColor")
}  // namespace

CORVA_DEFINE_CLASS(UITabBarController, UIViewController, "tabBar", "viewControllers",
                   "selectedViewController", "selectedIndex")

void UITabBarController::loadView() {
  // Example: a 390×844 screen gives a 390×795 content view and a bar at y 795.
  Rect screen = UIApplication::shared().screenBounds();
  auto root = std::make_shared<UIView>(screen);
  root->setBackgroundColor(Color::white());
  m_transitionView =
      std::make_shared<UITransitionView>(Rect{0, 0, screen.width, screen.height - kTabBarHeight});
  m_tabBar = std::make_shared<UITabBar>(
      Rect{0, screen.height - kTabBarHeight, screen.width, kTabBarHeight});
  m_tabBar->setBackgroundColor(Color::rgb(247, 247, 247));
  // On resize the content stretches both ways, while the bar keeps its height and stays pinned to
  // the bottom edge.
  m_transitionView->autoresizingMask =
      UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  m_tabBar->autoresizingMask = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin;
  root->addSubview(m_transitionView);
  root->addSubview(m_tabBar);
  setView(root);
}

std::shared_ptr<UIView> UITabBarController::tabBar() {
  // Forces loadView first, so the bar exists before it is returned.
  view();
  return m_tabBar;
}

void UITabBarController::setViewControllers(
    std::vector<std::shared_ptr<UIViewController>> controllers) {
  // Old children lose their views from the hierarchy and their back pointer before the new list
  // replaces them.
  for (auto& old : m_controllers) {
    if (old->isViewLoaded()) old->view()->removeFromSuperview();
    old->m_tabBarController = nullptr;
  }
  m_controllers = std::move(controllers);
  for (auto& c : m_controllers) c->m_tabBarController = this;
  // A non-empty list always starts on its first tab; an empty one leaves nothing selected.
  m_selectedIndex = m_controllers.empty() ? -1 : 0;
  showSelected();
}

UIViewController* UITabBarController::selectedViewController() const {
  if (m_selectedIndex < 0 || m_selectedIndex >= static_cast<long>(m_controllers.size())) {
    return nullptr;
  }
  return m_controllers[static_cast<size_t>(m_selectedIndex)].get();
}

void UITabBarController::setSelectedIndex(long index) {
  // Reselecting the current tab returns early, so its view is not removed and re-added.
  if (index < 0 || index >= static_cast<long>(m_controllers.size()) || index == m_selectedIndex) {
    return;
  }
  if (auto* old = selectedViewController(); old && old->isViewLoaded()) {
    old->view()->removeFromSuperview();
  }
  m_selectedIndex = index;
  showSelected();
}

void UITabBarController::showSelected() {
  // Loads the view if needed, so the content view exists before a child is added to it.
  view();
  UIViewController* selected = selectedViewController();
  // With nothing selected the content view stays empty.
  if (!selected) return;
  auto content = selected->view();
  // With fillsSuperview set, the followSuperview call inside addSubview sizes the child's view to
  // the content view and keeps it there on resize.
  content->fillsSuperview = true;
  m_transitionView->addSubview(content);
}

void UITabBarController::viewWillTransitionToSize(Size size) {
  UIViewController::viewWillTransitionToSize(size);
  for (const auto& controller : m_controllers) {
    if (controller) controller->viewWillTransitionToSize(size);
  }
}

void UITabBarController::beginAppearance(bool appearing, bool animated) {
  // The base class is told first, then only the selected child; the other tabs get no appearance
  // calls.
  UIViewController::beginAppearance(appearing, animated);
  if (auto* selected = selectedViewController()) selected->beginAppearance(appearing, animated);
}

void UITabBarController::endAppearance(bool appearing, bool animated) {
  UIViewController::endAppearance(appearing, animated);
  if (auto* selected = selectedViewController()) selected->endAppearance(appearing, animated);
}

}  // namespace corva
