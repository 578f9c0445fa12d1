// The desktop's ways in: a resized window, the keys that answer alerts, the page's keyboard
// commands.
#include "menus/tabMenuView.h"
#include "services/globalObject.h"
#include "support/containerFixture.h"
#include "ui/uiAlertView.h"
#include "ui/uiApplication.h"
#include "ui/uiImageNamed.h"
#include "ui/uiToast.h"

namespace corva {
namespace {

TEST(Autoresizing, FramesFollowTheSuperviewsNewSize) {
  constexpr unsigned L = UIViewAutoresizingFlexibleLeftMargin, W = UIViewAutoresizingFlexibleWidth,
                     R = UIViewAutoresizingFlexibleRightMargin,
                     T = UIViewAutoresizingFlexibleTopMargin, H = UIViewAutoresizingFlexibleHeight,
                     B = UIViewAutoresizingFlexibleBottomMargin;
  struct Case {
    const char* name;
    unsigned mask;
    Rect frame;
    Size to;  // the superview's new size (it starts at 375 x 667)
    Rect expected;
  } cases[] = {
      {"fixed", 0, {10, 20, 100, 50}, {500, 800}, {10, 20, 100, 50}},
      {"flexible width", W, {10, 20, 100, 50}, {500, 800}, {10, 20, 225, 50}},
      {"pinned right", L, {10, 20, 100, 50}, {500, 800}, {135, 20, 100, 50}},
      {"bar at the bottom", W | T, {0, 618, 375, 49}, {500, 800}, {0, 751, 500, 49}},
      {"bar at the bottom, smaller", W | T, {0, 618, 375, 49}, {320, 480}, {0, 431, 320, 49}},
      // All three flexible: place and size scale with the superview (five buttons share it).
      {"one of five", L | W | R, {150, 0, 75, 49}, {500, 800}, {200, 0, 100, 49}},
      {"one of five, smaller", L | W | R, {300, 0, 75, 49}, {320, 480}, {256, 0, 64, 49}},
      {"fills", W | H, {0, 0, 375, 667}, {320, 480}, {0, 0, 320, 480}},
      {"stays centred",
       L | R | T | B,
       {87.5, 283.5, 200, 100},
       {475, 767},
       {137.5, 333.5, 200, 100}},
      {"cannot shrink below nothing", W, {0, 0, 40, 10}, {300, 667}, {0, 0, 0, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parent = std::make_shared<UIView>(Rect{0, 0, 375, 667});
    auto child = std::make_shared<UIView>(c.frame);
    child->autoresizingMask = c.mask;
    parent->addSubview(child);
    parent->setFrame({0, 0, c.to.width, c.to.height});
    EXPECT_EQ(child->frame(), c.expected);
  }
  // Nested: a view follows its superview, which follows its own.
  auto outer = std::make_shared<UIView>(Rect{0, 0, 375, 667});
  auto bar = std::make_shared<UIView>(Rect{0, 618, 375, 49});
  bar->autoresizingMask = W | T;
  auto button = std::make_shared<UIView>(Rect{300, 0, 75, 49});
  button->autoresizingMask = L | W | R;
  bar->addSubview(button);
  outer->addSubview(bar);
  outer->setFrame({0, 0, 750, 700});
  EXPECT_EQ(bar->frame(), (Rect{0, 651, 750, 49}));
  EXPECT_EQ(button->frame(), (Rect{600, 0, 150, 49}));
}

class DesktopUseTest : public test::ContainerFixture {
 protected:
  DesktopUseTest() { setImageResourceDirectory(CORVAMALL_TEST_RESOURCES); }
  ~DesktopUseTest() override {
    mainView::setBuildsTabBar(false);
    UIApplication::shared().safeAreaBottomInset = 0;
  }
  // The app's window made key, as the scene does, so alerts and resizes reach it.
  void openShown() {
    openContainer();
    app->window->makeKeyAndVisible();
  }
  void resize(Size size) {
    device.bounds = {0, 0, size.width, size.height};
    UIApplication::shared().screenDidResize(size);
  }
  // What Return and Escape do to the alert on top: the buttons the renderer presses.
  static bool pressReturn(UIView& dialog) {
    auto button = dialog.accessibilityDefaultButton.lock();
    return button && button->accessibilityActivate();
  }
  static bool pressEscape(UIView& dialog) {
    auto button = dialog.accessibilityEscapeButton.lock();
    return button && button->accessibilityActivate();
  }
  UIView& shownAlertView() { return *shownAlert()->view(); }

  static inline const DialogOrigin kStorePage{"https://m.corvadin.co.kr/estore/kr/ko/", true};
};

TEST_F(DesktopUseTest, TheContainerFollowsAResizedWindow) {
  UIApplication::shared().safeAreaBottomInset = 34;
  mainView::setBuildsTabBar(true);
  openShown();
  auto toast = UIToastView::show(*app->window, "저장되었습니다", queue, 60);
  container->tabClickMoreViewShow();
  queue.runUntilIdle();
  resize({500, 800});
  EXPECT_EQ(app->window->frame(), (Rect{0, 0, 500, 800}));
  EXPECT_EQ(container->webview->frame().width, 500);
  // The bar keeps to the bottom edge, above the inset, its five buttons sharing the width.
  EXPECT_EQ(container->tabBarView->frame(), (Rect{0, 766, 500, 34}));
  for (int i = 0; i < 5; ++i) {
    EXPECT_DOUBLE_EQ(container->m_btnMenu[i]->frame().x, 100.0 * i);
    EXPECT_DOUBLE_EQ(container->m_btnMenu[i]->frame().width, 100);
  }
  EXPECT_EQ(toast->frame(), (Rect{20, 800 - 45 - 28, 460, 56}));
  // Hiding and showing the bar go to the new bottom edge.
  container->hideTabbar();
  EXPECT_EQ(container->tabBarView->frame().y, 800);
  container->showTabbar();
  EXPECT_EQ(container->tabBarView->frame(), (Rect{0, 766, 500, 34}));
  EXPECT_EQ(container->webview->frame().height, 766);
  // An alert shown now is centred on the new size, and stays centred through another.
  GlobalObject::showAlertViewOkTitle("알림", "내용", nullptr, 0);
  ASSERT_TRUE(shownAlert());
  resize({320, 480});
  UIView& cover = shownAlertView();
  EXPECT_EQ(cover.frame(), (Rect{0, 0, 320, 480}));
  Rect box = cover.subviews().at(0)->frame();
  EXPECT_DOUBLE_EQ(box.x, (320 - box.width) / 2);
  EXPECT_DOUBLE_EQ(box.y, (480 - box.height) / 2);
  EXPECT_EQ(container->tabBarView->frame(), (Rect{0, 446, 320, 34}));
}

TEST_F(DesktopUseTest, ReturnAndEscapeInTheAlerts) {
  openShown();
  struct Delegate : UIAlertViewDelegate {
    std::vector<long> taps;
    void clickedButtonAtIndex(UIAlertView&, long index) override { taps.push_back(index); }
  } delegate;
  std::optional<bool> confirmed;
  int alertsAnswered = 0;
  test::LogCapture consent;
  struct Case {
    const char* name;
    std::function<void()> show;
    bool escape;            // the key pressed: Escape, else Return
    bool pressesSomething;  // false: the key does nothing, the alert stays
    std::function<void()> check;
  } cases[] = {
      {"a page's confirm: Escape cancels",
       [&] {
         container->runJavaScriptConfirmPanelWithMessage("?", kStorePage,
                                                         [&](bool ok) { confirmed = ok; });
       },
       true, true, [&] { EXPECT_EQ(confirmed, false); }},
      {"a page's confirm: Return confirms",
       [&] {
         container->runJavaScriptConfirmPanelWithMessage("?", kStorePage,
                                                         [&](bool ok) { confirmed = ok; });
       },
       false, true, [&] { EXPECT_EQ(confirmed, true); }},
      {"a page's alert: Escape lets the page go on",
       [&] {
         container->runJavaScriptAlertPanelWithMessage("!", kStorePage, [&] { ++alertsAnswered; });
       },
       true, true, [&] { EXPECT_EQ(alertsAnswered, 1); }},
      // 확인 stands in the cancel position and the delegate gives it its meaning.
      {"확인 in the cancel position: Escape does not confirm",
       [&] { GlobalObject::showAlertViewOkCancelTitle("", "내용", &delegate, 3); }, true, false,
       [&] { EXPECT_TRUE(delegate.taps.empty()); }},
      {"확인 in the cancel position: no default either",
       [&] { GlobalObject::showAlertViewOkCancelTitle("", "내용", &delegate, 3); }, false, false,
       [&] { EXPECT_TRUE(delegate.taps.empty()); }},
      {"one 확인 with a delegate: Return presses it",
       [&] { GlobalObject::showAlertViewOkTitle("알림", "내용", &delegate, 7); }, false, true,
       [&] { EXPECT_EQ(delegate.taps, std::vector<long>{0}); }},
      {"the notification question: Escape makes no choice", [&] { app->showPmsAlert(0); }, true,
       false, [&] { EXPECT_FALSE(consent.contains("push consent")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate.taps.clear();
    confirmed.reset();
    c.show();
    queue.runUntilIdle();
    ASSERT_TRUE(shownAlert());
    UIView& dialog = shownAlertView();
    EXPECT_EQ(dialog.accessibilityRole, UIAccessibilityRole::AlertDialog);
    EXPECT_EQ(c.escape ? pressEscape(dialog) : pressReturn(dialog), c.pressesSomething);
    queue.runUntilIdle();
    c.check();
    EXPECT_EQ(shownAlert() == nullptr, c.pressesSomething);
    if (auto* left = shownAlert()) left->press(left->actions().size() - 1);  // close it
    queue.runUntilIdle();
  }
}

TEST_F(DesktopUseTest, AnAlertIsNamedByItsTitleAndDescribedByItsMessage) {
  openShown();
  GlobalObject::showAlertViewOkTitle("알림", "저장 공간이 부족합니다", nullptr, 0);
  ASSERT_TRUE(shownAlert());
  EXPECT_EQ(shownAlertView().accessibilityLabel, "알림");
  EXPECT_EQ(shownAlertView().accessibilityHint, "저장 공간이 부족합니다");
  shownAlert()->press(0);
  // Without a title, the message is its name.
  container->runJavaScriptAlertPanelWithMessage("품절입니다", kStorePage, [] {});
  ASSERT_TRUE(shownAlert());
  EXPECT_EQ(shownAlertView().accessibilityLabel, "품절입니다");
  EXPECT_EQ(shownAlertView().accessibilityHint, "");
}

TEST_F(DesktopUseTest, PageCommands) {
  openShown();
  web().finishLoad();
  web().currentURL = "https://m.corvadin.co.kr/estore/kr/ko/cart";
  const size_t before = web().loads.size();
  container->reloadPage();
  ASSERT_EQ(web().loads.size(), before + 1);
  EXPECT_EQ(web().loads.back().url, "https://m.corvadin.co.kr/estore/kr/ko/cart");
  EXPECT_EQ(web().loads.back().headers, appHeaders(services.bundle.string("CFBundleVersion")));
  // Another site's page in the container is loaded again without the app headers, and what is
  // no web page is not loaded at all.
  struct Reload {
    const char* shown;
    bool loads;
  } others[] = {{"https://m.corvadin.co.kr.evil.example/estore/kr/ko/cart", true},
                {"https://m.corvadin.co.kr:8443/estore/kr/ko/cart", true},
                {"http://m.corvadin.co.kr/estore/kr/ko/cart", true},
                {"data:text/html,<p>x</p>", false},
                {"about:blank", false}};
  for (const auto& r : others) {
    SCOPED_TRACE(r.shown);
    web().currentURL = r.shown;
    const size_t count = web().loads.size();
    container->reloadPage();
    ASSERT_EQ(web().loads.size(), count + (r.loads ? 1 : 0));
    if (r.loads) {
      EXPECT_TRUE(web().loads.back().headers.empty());
    }
  }

  // The history ends where the engine says: the container's first page has nothing before it.
  EXPECT_FALSE(container->goBackInHistory());
  EXPECT_EQ(web().backs, 0);
  web().backAllowed = true;
  EXPECT_TRUE(container->goBackInHistory());
  EXPECT_EQ(web().backs, 1);
  EXPECT_FALSE(container->goForwardInHistory());
  web().forwardAllowed = true;
  EXPECT_TRUE(container->goForwardInHistory());
  EXPECT_EQ(web().forwards, 1);

  // Zoom steps like a browser's, stops at the ends, and is kept.
  struct Step {
    int direction;
    double level;
  } steps[] = {{1, 1.1},  {1, 1.25},  {-1, 1.1}, {0, 1.0}, {-1, 0.9},
               {-1, 0.8}, {-1, 0.67}, {-1, 0.5}, {-1, 0.5}};
  for (const auto& s : steps) {
    EXPECT_DOUBLE_EQ(container->zoomPage(s.direction), s.level);
    EXPECT_DOUBLE_EQ(web().zoomLevel, s.level);
  }
  for (int i = 0; i < 20; ++i) container->zoomPage(1);
  EXPECT_DOUBLE_EQ(web().zoomLevel, 4.0);
  auto kept = services.userDefaults->objectForKey(mainView::kPageZoomKey);
  ASSERT_TRUE(kept && kept->real());
  EXPECT_DOUBLE_EQ(*kept->real(), 4.0);
}

TEST_F(DesktopUseTest, TheKeptZoomAppliesToTheNextContainerAndNonsenseIsIgnored) {
  services.userDefaults->setObject(Value(1.5), mainView::kPageZoomKey);
  openShown();
  EXPECT_DOUBLE_EQ(web().zoomLevel, 1.5);
  // A settings file edited by hand: anything but a level within the steps is the page's size.
  for (const Value& stored : {Value(std::string("2")), Value(-3.0), Value(1e9), Value(true)}) {
    services.userDefaults->setObject(stored, mainView::kPageZoomKey);
    web().zoomLevel = 1.5;
    container->applyStoredZoom();
    EXPECT_DOUBLE_EQ(web().zoomLevel, 1.0);
  }
}

TEST_F(DesktopUseTest, ABadgeIsSpokenWithItsButton) {
  UIApplication::shared().safeAreaBottomInset = 34;
  mainView::setBuildsTabBar(true);
  openShown();
  EXPECT_EQ(container->m_btnMenu[2]->accessibilityLabel, "장바구니");
  EXPECT_EQ(container->m_btnMenu[2]->accessibilityValue, "0");
  EXPECT_EQ(container->tabBarView->accessibilityIdentifier, "tabBarView");
  EXPECT_EQ(container->tabBarView->accessibilityLabel, "") << "a test's name is never spoken";
  // The quick menu's counts follow the badges they stand for.
  auto quick = std::make_shared<TabMenuView>(Rect{0, 618, 375, 49});
  quick->setBadge(3, 1);
  EXPECT_EQ(quick->m_btnMenu[1]->title(), "QR장바구니");
  EXPECT_EQ(quick->m_btnMenu[1]->accessibilityValue, "3");
  quick->setBadge(250, 1);
  EXPECT_EQ(quick->m_btnMenu[1]->accessibilityValue, "99+");
  quick->setBadge(0, 1);
  EXPECT_EQ(quick->m_btnMenu[1]->accessibilityValue, "");
}

}  // namespace
}  // namespace corva
