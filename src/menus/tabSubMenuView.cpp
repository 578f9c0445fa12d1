/*
 * Builds a full-screen overlay with a dimmed backdrop, a close button and a panel of three choice
 * buttons that starts just below the bottom edge. showMenu slides the panel up until it sits 96
 * points above the bottom, or back off screen. After a slide-out it hides the whole view, unless a
 * later showMenu call has begun. A tap on the backdrop, the close button or a choice slides the
 * panel out; a choice first reports its tag to the delegate.
 */
#include "menus/tabSubMenuView.h"

#include <cstdio>

#include "platform/log.h"
#include "services/globalObject.h"
#include "ui/uiApplication.h"
#include "ui/uiImageNamed.h"

namespace corva {

CORVA_DEFINE_CLASS(TabSubMenuView, UIView, "m_viewBg", "m_viewSubMenu", "m_imgViewSelect",
                   "m_btnMenu", "m_parentViewController", "m_delegate")

namespace {
struct Choice {
  const char* title;
  const char* image;
  const char* selected;
};
// The order gives each choice its tag, the index showMenu selects and the value the delegate
// receives.
constexpr Choice kChoices[3] = {
    {"온라인쇼핑", "btn_service_online.png", "btn_service_online_selected.png"},
    {"영업점쇼핑", "btn_service_osd.png", "btn_service_osd_selected.png"},
    {"지점혜택", "btn_service_communication.png", "btn_service_communication_selected.png"},
};

std::string rectText(Rect r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "{{%g, %g}, {%g, %g}}", r.x, r.y, r.width, r.height);
  return buf;
}
}  // namespace

TabSubMenuView::TabSubMenuView() : TabSubMenuView(Rect{}) {}

TabSubMenuView::TabSubMenuView(Rect frame) : UIView(frame) {
  diag(">>>>> %s - frame:%s", "TabSubMenuView::initWithFrame", rectText(frame).c_str());
  setFrame(frame);
  viewInit();
}

void TabSubMenuView::viewInit() {
  setBackgroundColor(Color::clear());
  m_delegate = nullptr;
  m_parentViewController.reset();
  createControl();
}

void TabSubMenuView::createControl() {
  diag(">>>>> %s", "TabSubMenuView::createControl");
  Rect screen = UIApplication::shared().screenBounds();
  double W = screen.width, H = screen.height;

  m_viewBg = std::make_shared<UIView>(Rect{0, 0, W, H});
  m_viewBg->setBackgroundColor(Color::black());
  m_viewBg->setAlpha(0.7);
  m_viewBg->userInteractionEnabled = true;
  m_viewBg->accessibilityLabel = "메뉴 닫기";
  addSubview(m_viewBg);
  auto tap = std::make_shared<UITapGestureRecognizer>(
      [this](UITapGestureRecognizer& recognizer) { gestureTapped(recognizer); });
  tap->numberOfTapsRequired = 1;
  m_viewBg->addGestureRecognizer(tap);

  // Sits 37 points from the right edge and 131 above the bottom, so its bottom ends 13 points
  // above the open panel's top at H - 96.
  m_btnClose = std::make_shared<UIButton>(Rect{W - 37, H - 131, 22, 22});
  m_btnClose->setImage(imageNamed("btn_service_close.png"));
  m_btnClose->accessibilityLabel = "닫기";
  m_btnClose->action = [this](UIButton&) { clickCloseButton(); };
  addSubview(m_btnClose);

  // Starts at y equal to the screen height, fully out of view until showMenu(true) slides it up.
  m_viewSubMenu = std::make_shared<UIView>(Rect{0, H, W, kPanelHeight});
  m_viewSubMenu->setBackgroundColor(Color::white());
  m_viewSubMenu->userInteractionEnabled = true;
  m_viewSubMenu->clipsToBounds = false;  // the selection mark stands above the panel

  for (int i = 0; i < 3; ++i) {
    auto button = TabMenuButton::buttonWithType();
    button->mTopSpace = 8;
    button->mImageTextSpace = 3;
    button->setFrame({W / 3 * i, 0, W / 3, kPanelHeight});
    button->setTitle(kChoices[i].title);
    button->fontSize = 12;
    button->setTitleColor(Color::rgb(147, 146, 147));
    button->setTitleColor(Color::white(), UIControlState::Selected);
    button->setImage(imageNamed(kChoices[i].image));
    button->setImage(imageNamed(kChoices[i].selected), UIControlState::Selected);
    button->action = [this](UIButton& b) { clickSubButton(b); };
    button->setBackgroundImage(GlobalObject::imageWithColor(Color::rgb(196, 62, 56)),
                               UIControlState::Selected);
    button->tag = i;
    m_viewSubMenu->addSubview(button);
    m_btnMenu[i] = button;
  }
  m_btnMenu[0]->setSelected(true);

  // Centred over the first column, 8 points above the panel, and still visible because the panel
  // does not clip: W 375 gives x 54.
  m_imgViewSelect = std::make_shared<UIImageView>(Rect{(W / 3 - 17) * 0.5, -8, 17, 17});
  m_imgViewSelect->setImage(imageNamed("img_serverc_selectedmark.png"));
  m_viewSubMenu->addSubview(m_imgViewSelect);
  addSubview(m_viewSubMenu);
}

void TabSubMenuView::showMenu(bool show, long index) {
  if (index < 0 || index >= 3) {
    diag(">>>>>> %s - no choice %ld", "TabSubMenuView::showMenu", index);
    return;
  }
  for (auto& button : m_btnMenu) button->setSelected(false);
  m_btnMenu[index]->setSelected(true);
  double W = UIApplication::shared().screenBounds().width;
  // With W 375 and index 2, 250 + 54 puts the mark at x 304, over the third column.
  m_imgViewSelect->setFrame({W / 3 * index + (W / 3 - 17) * 0.5, -8, 17, 17});
  showMenu(show);
}

void TabSubMenuView::showMenu(bool show) {
  // The view is made visible before sliding in; hiding waits for the slide-out's completion.
  if (show) setHidden(false);
  Rect screen = UIApplication::shared().screenBounds();
  double W = screen.width, H = screen.height;
  std::weak_ptr<UIView> weak = weak_from_this();
  // Each call takes a new number, so a completion can tell whether another slide started after it.
  unsigned long slide = ++m_slides;
  UIView::animateWithDuration(
      kSlideDuration,
      [&] {
        m_viewSubMenu->setFrame({0, show ? H - kPanelHeight : H, W, kPanelHeight});
      },
      [weak, show, slide](bool) {
        // The weak reference lets the view go away during the slide. For example, a hide numbered
        // 5 followed by a show numbered 6 leaves m_slides at 6, so the completion of the hide does
        // nothing.
        auto self = std::static_pointer_cast<TabSubMenuView>(weak.lock());
        // A showing that came after this hiding keeps the menu visible.
        if (self && !show && self->m_slides == slide) self->setHidden(true);
      });
}

void TabSubMenuView::clickSubButton(UIButton& button) {
  diag(">>>>>> %s - tag:%ld", "TabSubMenuView::clickSubButton", static_cast<long>(button.tag));
  if (m_delegate) m_delegate->didTabSubMenuViewClickButton(button.tag);
  showMenu(false);
}

void TabSubMenuView::clickCloseButton() { showMenu(false); }

void TabSubMenuView::gestureTapped(UITapGestureRecognizer& recognizer) {
  // Only a finished tap closes the menu; other recognizer states are ignored.
  if (recognizer.state() == UIGestureRecognizerState::Ended) showMenu(false);
}

}  // namespace corva
