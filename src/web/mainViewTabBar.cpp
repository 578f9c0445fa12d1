// The container's native tab bar: five image buttons along the bottom edge, the more panel
// above them, and the rule that hides the bar while the page scrolls down.
#include <cmath>
#include <cstdio>

#include "platform/log.h"
#include "services/globalInfo.h"
#include "ui/uiApplication.h"
#include "ui/uiImageNamed.h"
#include "web/mainView.h"

namespace corva {

namespace {
// Accessibility labels for the five bar buttons, indexed by the button's tag 0 to 4.
constexpr const char* kTabList[] = {"홈", "카테고리", "장바구니", "주문내역", "마이페이지"};
// Labels for the six panel buttons, indexed by tag minus kMoreTagBase.
constexpr const char* kMoreList[] = {"MY코르바", "장바구니", "주문내역",
                                     "쿠폰존",   "고객센터", "모바일DM"};
constexpr int kTabCount = 5;
constexpr int kMoreCount = 6;
// Panel buttons get tags 7 to 12, so tabClick runs nothing for them and tabHighlighting ignores
// them.
constexpr int kMoreTagBase = 7;
constexpr double kCompactHeight = 49;
constexpr double kMoreWidth = 115;
// Six 40-point buttons (240) plus the 10-point arrow under them make up this height.
constexpr double kMoreHeight = 250;
constexpr double kMoreDuration = 0.3;
constexpr double kBarDuration = 0.1;
// A resized window: the bar keeps to the bottom edge, its buttons share its width.
constexpr unsigned kBarResizing =
    UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin;
// Flexible side margins and width let each button keep its fifth of the bar when the bar is
// resized.
constexpr unsigned kShareWidth = UIViewAutoresizingFlexibleLeftMargin |
                                 UIViewAutoresizingFlexibleWidth |
                                 UIViewAutoresizingFlexibleRightMargin;
// One flag for the whole process, shared by every mainView and read or written only through
// setBuildsTabBar and buildsTabBar.
bool g_buildsTabBar = false;

// Builds the name from the 1-based index and the state, e.g. index 0 with "Off" gives
// "tabBarImage1Off".
UIImage tabImage(int index, const char* state) {
  char name[32];
  std::snprintf(name, sizeof name, "tabBarImage%d%s", index + 1, state);
  return imageNamed(name);
}

// For example, index 5 with "on" gives "s_tab_m_6_on.png".
UIImage moreImage(int index, const char* state) {
  char name[32];
  std::snprintf(name, sizeof name, "s_tab_m_%d_%s.png", index + 1, state);
  return imageNamed(name);
}
}  // namespace

void mainView::setBuildsTabBar(bool builds) { g_buildsTabBar = builds; }
bool mainView::buildsTabBar() { return g_buildsTabBar; }

// A positive bottom height selects the image-button bar with a badge; otherwise the compact
// 49-point bar is built. Taking the scroll delegate lets scrolling hide and show either bar.
void mainView::buildTabBar() {
  if (getBottomHeight() > 0) {
    createControl();
  } else {
    setTabView();
  }
  if (webview) webview->scrollView().delegate = this;
}

// Every button is a fifth of the screen width, 45 high and 1 point down; with W = 375 each is 75
// wide and button 3 starts at x = 225. Resetting myLastClickTabId means no button counts as
// highlighted yet.
void mainView::createControl() {
  myLastClickTabId = -1;
  Rect screen = UIApplication::shared().screenBounds();
  double W = screen.width;
  double bottom = getBottomHeight();
  tabBarView = std::make_shared<UIView>(Rect{0, screen.height - bottom, W, bottom});
  tabBarView->clipsToBounds = false;  // the separator and the buttons reach outside
  tabBarView->accessibilityIdentifier = "tabBarView";
  tabBarView->autoresizingMask = kBarResizing;
  view()->addSubview(tabBarView);
  m_rectMenu = view()->frame();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  for (int i = 0; i < kTabCount; ++i) {
    auto button = TabMenuButton::buttonWithType();
    button->setFrame({W / 5 * i, 1, W / 5, 45});
    button->setBackgroundColor(Color::white());
    button->setImage(tabImage(i, "Off"));
    button->setImage(tabImage(i, "On"), UIControlState::Highlighted);
    button->tag = i;
    button->accessibilityLabel = kTabList[i];
    button->autoresizingMask = kShareWidth;
    // The action holds only a weak reference, so the buttons do not keep the view alive, and a tap
    // after the view is gone does nothing.
    button->action = [weak](UIButton& b) {
      if (auto self = std::static_pointer_cast<mainView>(weak.lock())) self->tabClick(b);
    };
    tabBarView->addSubview(button);
    // Only this bar fills m_btnMenu; the compact bar's buttons are not kept, so tabHighlighting
    // cannot change them.
    m_btnMenu[i] = button;
  }
  // Starts 30 points left of the fourth button, inside the cart button (index 2, spanning 2W/5 to
  // 3W/5); with W = 375, x = 195 within 150 to 225.
  auto badge = std::make_shared<UILabel>(Rect{W / 5 * 3 - 30, 6, 16, 16});
  badge->textAlignment = TextAlignment::Center;
  badge->fontSize = 8;
  badge->textColor = Color::white();
  badge->setBackgroundColor(Color::rgb(255, 0, 0));
  badge->setCornerRadius(8);
  badge->setText("0");
  badge->setHidden(false);
  badge->autoresizingMask =
      UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin;
  tabBarView->addSubview(badge);
  m_labelBadge[0] = badge;
  // The badge sits on the cart's button: a screen reader hears it with the button's name.
  if (m_btnMenu[2]) m_btnMenu[2]->accessibilityValue = badge->text();
  // At y = -1 the separator sits just above the bar and stays visible because clipping is off.
  auto line = std::make_shared<UIView>(Rect{0, -1, W, 1});
  line->autoresizingMask = UIViewAutoresizingFlexibleWidth;
  line->setBackgroundColor(Color{0.4, 0.4, 0.4, 1});
  tabBarView->addSubview(line);
  // The shown position that showTabbar goes back to.
  viewFrame = tabBarView->frame();
}

// Sizes the bar from the root view's frame, not the screen. Its buttons fill the full 49-point
// height, and its black separator lies inside the bar's top edge.
void mainView::setTabView() {
  Rect root = view()->frame();
  double w = root.width;
  tabBarView = std::make_shared<UIView>(Rect{0, root.height - kCompactHeight, w, kCompactHeight});
  tabBarView->accessibilityIdentifier = "tabBarView";
  tabBarView->autoresizingMask = kBarResizing;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  for (int i = 0; i < kTabCount; ++i) {
    auto button = std::make_shared<UIButton>(Rect{w / 5 * i, 0, w / 5, kCompactHeight});
    button->setBackgroundImage(tabImage(i, "Off"));
    button->setBackgroundImage(tabImage(i, "On"), UIControlState::Highlighted);
    button->tag = i;
    button->accessibilityLabel = kTabList[i];
    button->autoresizingMask = kShareWidth;
    button->action = [weak](UIButton& b) {
      if (auto self = std::static_pointer_cast<mainView>(weak.lock())) self->tabClick(b);
    };
    tabBarView->addSubview(button);
  }
  auto line = std::make_shared<UIView>(Rect{0, 0, root.width, 1});
  line->autoresizingMask = UIViewAutoresizingFlexibleWidth;
  line->setBackgroundColor(Color::black());
  tabBarView->addSubview(line);
  view()->addSubview(tabBarView);
  viewFrame = tabBarView->frame();
}

// Tag 0 reloads the home URL, or an empty one when there is no info. Tags 1 to 4 run the page
// script at the same index, so tab 2 calls appBtnCall(5). Panel tags fall through both branches.
void mainView::tabClick(UIButton& button) {
  static const char* scripts[] = {nullptr, "appBtnCall(3)", "appBtnCall(5)", "appBtnCall(6)",
                                  "appBtnCall(4)"};
  int tag = button.tag;
  if (tag == 0) {
    tabUrl = info ? info->url("home") : "";
    reTurnWebPage(tabUrl);
  } else if (tag >= 1 && tag < kTabCount && webview) {
    webview->stringByEvaluatingJavaScriptFromString(scripts[tag]);
  }
  tabHighlighting(tag);
}

// Turns the previous button off and the new one on. For example, with button 2 lit, a tap on 4
// leaves 2 off, 4 on and the last id at 4. A repeated tap changes nothing.
void mainView::tabHighlighting(int n) {
  diag("tabHighlighting at %d", n);
  if (n < 0 || n >= kTabCount) return;  // the panel's buttons take no part
  if (myLastClickTabId >= 0 && myLastClickTabId != n && m_btnMenu[myLastClickTabId]) {
    m_btnMenu[myLastClickTabId]->setImage(tabImage(myLastClickTabId, "Off"));
  }
  if (n != myLastClickTabId) {
    if (m_btnMenu[n]) m_btnMenu[n]->setImage(tabImage(n, "On"));
    myLastClickTabId = n;
  }
}

// Places the panel at the bar's top, 120 points in from its right edge, and sets is_tabMore so
// that the first show raises it. Without a bar it falls back to a zero-width rect at the view's
// bottom, giving x = -120.
void mainView::tabClickMoreView() {
  is_tabMore = true;
  Rect bar = tabBarView ? tabBarView->frame() : Rect{0, view()->frame().height, 0, 0};
  tabBarMoreView = std::make_shared<UIView>(Rect{bar.width - 120, bar.y, kMoreWidth, kMoreHeight});
  tabBarMoreView->accessibilityIdentifier = "tabBarMoreView";
  tabBarMoreView->autoresizingMask =
      UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleTopMargin;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  for (int j = 0; j < kMoreCount; ++j) {
    auto button = std::make_shared<UIButton>(Rect{0, 40.0 * j, kMoreWidth, 40});
    button->setBackgroundImage(moreImage(j, "off"));
    button->setBackgroundImage(moreImage(j, "on"), UIControlState::Highlighted);
    button->tag = j + kMoreTagBase;
    button->accessibilityLabel = kMoreList[j];
    button->action = [weak](UIButton& b) {
      if (auto self = std::static_pointer_cast<mainView>(weak.lock())) self->tabClick(b);
    };
    tabBarMoreView->addSubview(button);
  }
  auto arrow = std::make_shared<UIButton>(Rect{0, 40.0 * kMoreCount, kMoreWidth, 10});
  arrow->setBackgroundImage(imageNamed("s_tab_m_arrow.png"));
  tabBarMoreView->addSubview(arrow);
}

// Toggles the panel. A raise lifts it 270 points above the bar's top (bar.y = 618 gives y = 348);
// a lower returns it to the bar's top, 95 wide. The panel is added to the web view only once.
void mainView::tabClickMoreViewShow() {
  if (!tabBarMoreView) tabClickMoreView();
  Rect bar = tabBarView ? tabBarView->frame() : Rect{0, view()->frame().height, 0, 0};
  if (webview && tabBarMoreView->superview() != webview.get()) webview->addSubview(tabBarMoreView);
  bool raise = is_tabMore;
  auto panel = tabBarMoreView;
  UIView::animateWithDuration(kMoreDuration, UIViewAnimationCurve::EaseInOut, [&] {
    if (raise) {
      panel->setFrame({bar.width - 120, bar.y - kMoreHeight - 20, kMoreWidth, kMoreHeight});
    } else {
      panel->setFrame({bar.width - 120, bar.y, 95, kMoreHeight});
    }
  });
  is_tabMore = !is_tabMore;
}

// Keeps the bar's height and moves it to the new bottom, e.g. height 812 with a 49-point bar gives
// y = 763. A web view height is updated only if it was already set.
void mainView::viewWillTransitionToSize(Size size) {
  UIViewController::viewWillTransitionToSize(size);
  // What the bar's show and hide go back to, for the new size.
  if (tabBarView) {
    viewFrame = {0, size.height - viewFrame.height, size.width, viewFrame.height};
  }
  const double height = size.height - getBottomHeight();
  if (WebViewHeightShowTabbar > 0) WebViewHeightShowTabbar = height;
  if (WebViewHeightHideTabbar > 0) WebViewHeightHideTabbar = height;
}

// Slides the bar to just below the screen, then gives the web view its height for a hidden bar.
void mainView::hideTabbar() {
  if (!tabBarView) return;
  double screenHeight = UIApplication::shared().screenBounds().height;
  auto bar = tabBarView;
  UIView::animateWithDuration(kBarDuration, [&] {
    Rect f = bar->frame();
    bar->setFrame({f.x, screenHeight, f.width, f.height});
  });
  if (webview) {
    Rect w = webview->frame();
    webview->setFrame({0, w.y, w.width, WebViewHeightHideTabbar});
  }
}

void mainView::showTabbar() {
  if (!tabBarView) return;
  auto bar = tabBarView;
  Rect target = viewFrame;
  UIView::animateWithDuration(kBarDuration, [&] { bar->setFrame(target); });
  if (webview) {
    Rect w = webview->frame();
    webview->setFrame({0, w.y, w.width, WebViewHeightShowTabbar});
  }
}

// Records the offset at which deceleration starts, for scrollViewDidScroll to compare with.
void mainView::scrollViewWillBeginDecelerating(UIScrollView& scrollView) {
  myPositionY = static_cast<int32_t>(scrollView.contentOffset().y);
}

// Shows the bar when scrolling back above the recorded offset, when that offset is not positive,
// or when it lies past the content height minus the bar. For example, with p = 300, y = 350 hides
// the bar and y = 250 shows it.
void mainView::scrollViewDidScroll(UIScrollView& scrollView) {
  int32_t p = myPositionY;
  double y = scrollView.contentOffset().y;
  double barHeight = tabBarView ? tabBarView->frame().height : 0;
  if (y < p || p <= 0 || p > scrollView.contentSize.height - barHeight) {
    showTabbar();
  } else {
    hideTabbar();
  }
}

void mainView::scrollViewDidEndDecelerating(UIScrollView& scrollView) {
  if (isBottomWithScrollView(scrollView)) showTabbar();
}

// Counts as the bottom when the visible bottom edge is within 10 points of the content's end. For
// example, 1500 + 600 + 10 = 2110 exceeds 2100, but 1480 does not.
bool mainView::isBottomWithScrollView(UIScrollView& scrollView) const {
  float offset = static_cast<float>(scrollView.contentOffset().y);
  float visible = static_cast<float>(scrollView.frame().height);
  float content = static_cast<float>(scrollView.contentSize.height);
  return (offset + visible) + 10 > content;
}

}  // namespace corva
