/*
 * Builds a test screen from the screen bounds rather than the view's own frame: a web view (or a
 * blank view when no web engine is there) below a 20-point status bar strip, and a 49-point row of
 * three quarter-width buttons under it. The buttons hold the controller only weakly. Of the three
 * buttons, only the first does anything: it asks the app delegate, when that delegate is a
 * ContainerHost, to switch to the fourth tab.
 */
#include "web/tab2MainViewController.h"

#include <cstdio>

#include "platform/log.h"
#include "services/services.h"
#include "ui/uiApplication.h"
#include "web/containerHost.h"

namespace corva {

CORVA_DEFINE_CLASS(Tab2MainViewController, UIViewController, "m_webView")
CORVA_DEFINE_CLASS(EmptyViewController, UIViewController)

namespace {
std::string rectText(Rect r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "{{%g, %g}, {%g, %g}}", r.x, r.y, r.width, r.height);
  return buf;
}
}  // namespace

void Tab2MainViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  view()->setBackgroundColor(Color::white());
  diag(">>>>>> %s - view frame:%s", "Tab2MainViewController::viewDidLoad",
       rectText(view()->frame()).c_str());
  Rect screen = UIApplication::shared().screenBounds();
  double W = screen.width, H = screen.height;
  // For a 320 by 568 screen, the web frame is y 20 with height 568 - 69 = 499, so the buttons sit
  // at y 519 and end at 568.
  Rect webFrame{0, kStatusBarHeight, W, H - (kStatusBarHeight + 49)};
  Services& services = Services::current();
  // Without a web engine, a plain view takes the same frame, so the buttons still land in the same
  // place.
  if (services.webViews) {
    m_webView = std::make_shared<WKWebView>(webFrame, services.webViews->makeWebView());
  } else {
    m_webView = std::make_shared<UIView>(webFrame);
  }
  view()->addSubview(m_webView);

  static const char* titles[] = {"OSD", "SUB MENU", "Map"};
  double y = webFrame.y + webFrame.height;
  for (int i = 0; i < 3; ++i) {
    // The buttons are at x = 0, W/4 and W/2 (0, 80 and 160 when W is 320), so the last quarter of
    // the row stays empty.
    auto button = std::make_shared<UIButton>(Rect{W * 0.25 * i, y, W * 0.25, 49});
    button->tag = i + 1;
    button->setTitle(titles[i]);
    button->setBackgroundColor(Color::rgb(128, 128, 128));
    button->setTitleColor(Color::white());
    // A weak capture keeps the button's action from holding the controller alive; the cast is
    // needed because weak_from_this yields the base type.
    std::weak_ptr<UIViewController> weak = weak_from_this();
    button->action = [weak](UIButton& b) {
      if (auto self = std::static_pointer_cast<Tab2MainViewController>(weak.lock()))
        self->clickButton(b);
    };
    view()->addSubview(button);
  }
}

void Tab2MainViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // There is no navigation bar to hide.
  diag(">>>>>> %s - frame:%s", "Tab2MainViewController::viewWillAppear",
       rectText(view()->frame()).c_str());
}

void Tab2MainViewController::clickButton(UIButton& button) {
  if (button.tag != 1) return;
  // When the delegate is not a ContainerHost, delegateAs gives null and the click does nothing.
  if (auto* host = UIApplication::shared().delegateAs<ContainerHost>()) host->selectTabBarIndex(3);
}

void EmptyViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  view()->setBackgroundColor(Color::white());
}

}  // namespace corva
