#include "ui/uiApplication.h"

#include "ui/uiView.h"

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

Rect UIApplication::screenBounds() const {
  return device ? device->screenBounds() : Rect{0, 0, 375, 667};
}

int UIApplication::statusBarOrientation() const {
  return device ? device->statusBarOrientation() : 1;
}

}  // namespace corva
