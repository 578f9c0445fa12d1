/*
 * Builds a quick-menu strip of five equal-width buttons, each with a hidden red count badge near
 * its right edge. reloadBadge reads three counts from the global share data and passes them to
 * setBadge, which shows or hides a badge and copies its text into the button's accessibility
 * value. A tap reaches the delegate as the button's tag, which is its position from 0 to 4.
 */
#include "menus/tabMenuView.h"

#include <cstdio>

#include "platform/log.h"
#include "services/globalObject.h"
#include "ui/uiApplication.h"
#include "ui/uiImageNamed.h"

namespace corva {

CORVA_DEFINE_CLASS(TabMenuView, UIView, "m_rectMenu", "m_btnMenu", "m_labelBadge",
                   "m_parentViewController", "m_delegate")

namespace {
struct Entry {
  const char* title;
  const char* image;
};
// The order gives each button its tag and its badge index; the last entry is drawn with a dark
// background and a white title.
constexpr Entry kButtons[5] = {
    {"홈", "btn_quick_home.png"},
    {"QR장바구니", "btn_quick_cart.png"},
    {"매장쿠폰함", "btn_quick_coupon.png"},
    {"매장교환권", "btn_quick_exchange.png"},
    {"서비스이동", "btn_quick_servicemove.png"},
};

std::string rectText(Rect r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "{{%g, %g}, {%g, %g}}", r.x, r.y, r.width, r.height);
  return buf;
}

// A missing key gives 0. An integer is used as is, a string is parsed as base-10 text, a real is
// truncated, and any other value gives 0.
long shareCount(const char* key) {
  auto& data = GlobalObject::sharedInstance()->getShareData();
  auto it = data.find(key);
  if (it == data.end()) return 0;
  if (auto i = it->second.integer()) return static_cast<long>(*i);
  if (auto s = it->second.string()) return std::strtol(s->c_str(), nullptr, 10);
  if (auto d = it->second.real()) return static_cast<long>(*d);
  return 0;
}
}  // namespace

TabMenuView::TabMenuView() : TabMenuView(Rect{}) {}

TabMenuView::TabMenuView(Rect frame) : UIView(frame) {
  diag(">>>>> %s - frame:%s", "TabMenuView::initWithFrame", rectText(frame).c_str());
  setFrame(frame);
  viewInit();
}

void TabMenuView::viewInit() {
  setBackgroundColor(Color::rgb(68, 51, 21));
  m_parentViewController.reset();
  m_delegate = nullptr;
  createControl();
}

void TabMenuView::createControl() {
  diag(">>>>> %s", "TabMenuView::createControl");
  m_rectMenu = frame();
  double W = UIApplication::shared().screenBounds().width;
  for (int i = 0; i < 5; ++i) {
    auto button = TabMenuButton::buttonWithType();
    button->mTopSpace = 2;
    button->mImageTextSpace = 2;
    // Each column is a fifth of the screen width: with W 320 the buttons are 64 wide, at x 0, 64,
    // 128, 192 and 256.
    button->setFrame({W / 5 * i, 0, W / 5, 49});
    button->setBackgroundColor(Color::rgb(228, 224, 220));
    button->setTitle(kButtons[i].title);
    button->fontSize = 9;
    button->setImage(imageNamed(kButtons[i].image));
    button->action = [this](UIButton& b) { clickButton(b); };
    button->setTitleColor(i == 4 ? Color::white() : Color::rgb(109, 86, 91));
    button->setBackgroundImage(
        GlobalObject::imageWithColor(i == 4 ? Color::rgb(68, 49, 53) : Color::rgb(228, 224, 220)));
    button->tag = i;
    addSubview(button);
    m_btnMenu[i] = button;

    // The 16-point badge ends 4 points before its column's right edge: W 320 and i 0 give x 44.
    auto badge = std::make_shared<UILabel>(Rect{W / 5 * (i + 1) - 20, 4, 16, 16});
    badge->textAlignment = TextAlignment::Center;
    badge->fontSize = 8;
    badge->textColor = Color::white();
    badge->setText("99+");
    badge->setCornerRadius(8);
    badge->setBackgroundColor(Color::rgb(255, 0, 0));
    badge->setHidden(true);
    addSubview(badge);
    m_labelBadge[i] = badge;
  }
}

void TabMenuView::reloadBadge() {
  // Only badges 1 to 3 are refreshed; the badges of buttons 0 and 4 keep whatever was last set.
  setBadge(shareCount("SD_BADGE_CART_COUNT"), 1);
  setBadge(shareCount("SD_BADGE_COUPON_COUNT"), 2);
  setBadge(shareCount("SD_BADGE_EXCHANGE_TICKET_COUNT"), 3);
}

void TabMenuView::setBadge(long count, long index) {
  if (index < 0 || index >= 5 || !m_labelBadge[index]) {
    diag(">>>>>> %s - no badge %ld", "TabMenuView::setBadge", index);
    return;
  }
  UILabel& badge = *m_labelBadge[index];
  // A screen reader hears the count with the button's name.
  std::string& spoken = m_btnMenu[index]->accessibilityValue;
  if (count <= 0) {
    badge.setHidden(true);
    spoken.clear();
    return;
  }
  // A count of 7 shows 7; a count of 150 shows 99+.
  badge.setText(count >= 100 ? "99+" : std::to_string(count));
  badge.setHidden(false);
  spoken = badge.text();
}

void TabMenuView::clickButton(UIButton& button) {
  diag(">>>>>> %s - tag:%ld", "TabMenuView::clickButton", static_cast<long>(button.tag));
  if (m_delegate) m_delegate->didTabMenuViewClickButton(button.tag);
}

}  // namespace corva
