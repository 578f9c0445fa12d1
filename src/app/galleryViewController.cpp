/*
 * Builds a screen for trying the native menus by hand. viewDidLoad lays out a full-width strip of
 * four switches at the top, a screen area stacked beneath everything else, the quick menu bar with
 * badges, and a hidden sub-menu. It ends by showing screen 0. The show methods use the members
 * viewDidLoad creates, so it must run first. Taps on the switches reach the controller through a
 * weak pointer. The quick bar's and the alert's callbacks only write to the log.
 */
#include "app/galleryViewController.h"

#include "app/appDelegate.h"
#include "platform/log.h"
#include "ui/uiApplication.h"

namespace corva {

CORVA_DEFINE_CLASS(GalleryViewController, UIViewController, "quickBar", "subMenu")

namespace {
// The switch strip spans 0 to 44 points from the top of the view.
constexpr double kStripHeight = 44;
}  // namespace

void GalleryViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  Rect screen = UIApplication::shared().screenBounds();
  double W = screen.width, H = screen.height;
  view()->setBackgroundColor(Color::rgb(240, 240, 240));

  // A strip of switches along the top.
  static const char* titles[] = {"Tab2", "Empty", "서브메뉴", "알림"};
  // The button actions hold only a weak reference, so buttons inside this controller's view cannot
  // keep the controller alive; a tap after it is gone does nothing.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  for (int i = 0; i < 4; ++i) {
    // Each button takes a quarter of the width: on a 400-wide screen, button 2 sits at x 200 and
    // is 100 wide.
    auto button = std::make_shared<UIButton>(Rect{W / 4 * i, 0, W / 4, kStripHeight});
    button->setTitle(titles[i]);
    button->fontSize = 14;
    button->bold = true;
    button->setBackgroundColor(Color::rgb(68, 51, 21));
    button->setTitleColor(Color::white());
    button->action = [weak, i](UIButton&) {
      auto self = std::static_pointer_cast<GalleryViewController>(weak.lock());
      if (!self) return;
      // Buttons 0 and 1 choose the screen with the same index; 2 and 3 open the sub-menu and the
      // alert.
      if (i < 2) self->showScreen(i);
      if (i == 2) self->showSubMenu();
      if (i == 3) self->showAlert();
    };
    view()->addSubview(button);
  }

  // The screens lay themselves out for the whole screen: they lie below the strip and the bar.
  screenArea = std::make_shared<UIView>(Rect{0, 0, W, H});
  // The area is inserted at index 0, beneath the strip added above, so the strip and the bars
  // added later draw over the screens.
  view()->insertSubview(screenArea, 0);
  testScreen = std::make_shared<Tab2MainViewController>();
  emptyScreen = std::make_shared<EmptyViewController>();

  // Just above the test screen's own buttons, so both can be tried.
  quickBar = std::make_shared<TabMenuView>(Rect{0, H - 98, W, 49});
  quickBar->m_delegate = this;
  quickBar->setBadge(3, 1);
  quickBar->setBadge(99, 2);
  quickBar->setBadge(100, 3);
  view()->addSubview(quickBar);

  subMenu = std::make_shared<TabSubMenuView>(Rect{0, 0, W, H});
  // The sub-menu reports to the app delegate, not to this controller; the cast gives null when
  // that delegate does not implement the interface.
  subMenu->m_delegate = dynamic_cast<TabSubMenuViewwDelegate*>(AppDelegate::shared());
  subMenu->setHidden(true);
  view()->addSubview(subMenu);
  // m_screen starts at -1, so this first call passes the early return in showScreen.
  showScreen(0);
}

void GalleryViewController::showScreen(int index) {
  // Asking for the current screen again does nothing, so a second tap does not tear the screen
  // down and re-show it.
  if (index == m_screen) return;
  m_screen = index;
  // The loop walks a copy, because removeFromSuperview changes the list of subviews being walked.
  for (auto& v : std::vector<std::shared_ptr<UIView>>(screenArea->subviews()))
    v->removeFromSuperview();
  // Any index other than 0 chooses the empty screen.
  auto controller = index == 0 ? std::static_pointer_cast<UIViewController>(testScreen)
                               : std::static_pointer_cast<UIViewController>(emptyScreen);
  auto v = controller->view();
  // The appearance calls bracket the insertion, so the controller is told before and after its
  // view joins the area.
  controller->beginAppearance(true, false);
  screenArea->addSubview(v);
  controller->endAppearance(true, false);
}

void GalleryViewController::showSubMenu() { subMenu->showMenu(true, 0); }

void GalleryViewController::showAlert() {
  // The alert reports its button taps to this controller through clickedButtonAtIndex.
  auto alert = std::make_shared<WYCustomAlertView>()->initWithTitle(
      std::nullopt,
      std::optional<std::string>("고객님의 대기 순번이 되었습니다.\n매장 안내 데스크로 와 주세요."),
      this, std::optional<std::string>("닫기"), std::vector<std::string>{"확인"});
  alert->show();
}

void GalleryViewController::didTabMenuViewClickButton(long index) {
  diag("didTabMenuViewClickButton : %ld", index);
}

void GalleryViewController::clickedButtonAtIndex(WYCustomAlertView&, long buttonIndex) {
  diag("clickedButtonAtIndex : %ld", buttonIndex);
}

}  // namespace corva
