/*
 * Hides or shows a tab-bar controller's bar by moving view frames. setHidden places the bar at
 * once and stretches the other root subviews, while setTabBarHidden checks the current state
 * through isTabBarHidden and animates the bar and the first root subview.
 */
#include "menus/showHideBar.h"

#include "platform/log.h"
#include "ui/uiApplication.h"

namespace corva::ShowHideBar {

void setHidden(UITabBarController& controller, bool hidden) {
  UIApplication& app = UIApplication::shared();
  Rect screen = app.screenBounds();
  int orientation = app.statusBarOrientation();
  auto bar = controller.tabBar();
  // Orientations 3 and 4 count as landscape, where the screen width rather than the height gives
  // the bar's target y.
  bool landscape = orientation == 3 || orientation == 4;
  float p = static_cast<float>(landscape ? screen.width : screen.height);
  // Shown, the bar's top sits one bar height above that edge: a height of 568 and a bar of 49 give
  // y 519.
  if (!hidden) p -= static_cast<float>(bar->frame().height);

  auto root = controller.view();
  auto subviews = root->subviews();  // copy: frames change while walking
  for (auto& v : subviews) {
    Rect f = v->frame();
    if (v == bar) {
      v->setFrame({f.x, p, f.width, f.height});
    } else if (hidden) {
      v->setFrame({f.x, f.y, f.width, screen.height});
    }
  }
  if (!hidden) {
    UIView::animateWithDuration(0.25, [&] {
      for (auto& v : subviews) {
        if (v == bar) continue;
        Rect f = v->frame();
        v->setFrame({f.x, f.y, f.width, screen.height});
      }
    });
  }
}

bool isTabBarHidden(UITabBarController& controller) {
  return controller.tabBar()->frame().y >= controller.view()->frame().height;
}

void setTabBarHidden(UITabBarController& controller, bool hidden) {
  setTabBarHidden(controller, hidden, false);
}

void setTabBarHidden(UITabBarController& controller, bool hidden, bool animated) {
  (void)animated;  // the slide is always animated
  // Nothing happens when the bar is already in the requested state, so repeated calls start no
  // animation.
  if (hidden == isTabBarHidden(controller)) return;
  auto root = controller.view();
  if (root->subviews().empty()) {
    diag("could not get the container view!");
    return;
  }
  auto container = root->subviews()[0];
  auto bar = controller.tabBar();
  double h = root->frame().height;
  double b = bar->frame().height;
  // One value serves as both the bar's y and the container's height: root 568 and bar 49 give 519
  // when shown and 568 when hidden.
  double e = hidden ? h : h - b;
  UIView::animateWithDuration(0.3, [&] {
    Rect bf = bar->frame();
    bar->setFrame({bf.x, e, bf.width, bf.height});
    Rect cf = container->frame();
    container->setFrame({cf.x, cf.y, cf.width, e});
  });
}

}  // namespace corva::ShowHideBar
