/*
 * Holds one process-wide application whose windows are kept as weak references, so a window lives
 * only as long as its owner keeps it. The list drops dead entries whenever a window is added or
 * removed.
 */
#include "ui/uiApplication.h"

#include <algorithm>

#include "ui/uiWindow.h"

namespace corva {

UIApplication& UIApplication::shared() {
  static UIApplication app;
  return app;
}

void UIApplication::reset() { shared() = UIApplication(); }

void UIApplication::setNetworkActivityIndicatorVisible(bool visible) {
  m_networkActivity = visible;
  UIView::notifyChange();
}

void UIApplication::addWindow(const std::shared_ptr<UIWindow>& window) {
  // Removing first keeps each window listed once; adding it again moves it to the end.
  removeWindow(window.get());
  m_windows.push_back(window);
  UIView::notifyChange();
}

void UIApplication::removeWindow(const UIWindow* window) {
  std::erase_if(m_windows, [window](const std::weak_ptr<UIWindow>& w) {
    auto locked = w.lock();
    return !locked || locked.get() == window;
  });
  UIView::notifyChange();
}

std::vector<std::shared_ptr<UIWindow>> UIApplication::windows() const {
  std::vector<std::shared_ptr<UIWindow>> out;
  for (const auto& w : m_windows) {
    if (auto locked = w.lock(); locked && locked->isVisible()) out.push_back(locked);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a->windowLevel < b->windowLevel; });
  return out;
}

Rect UIApplication::screenBounds() const {
  // Without a device the screen is 375 by 667 points.
  return device ? device->screenBounds() : Rect{0, 0, 375, 667};
}

void UIApplication::screenDidResize(Size size) {
  for (const auto& window : windows()) {
    // Controllers hear of the new size before their window's frame changes.
    if (auto root = window->rootViewControllerRef()) root->viewWillTransitionToSize(size);
    window->setFrame({0, 0, size.width, size.height});
  }
}

int UIApplication::statusBarOrientation() const {
  return device ? device->statusBarOrientation() : 1;
}

}  // namespace corva
