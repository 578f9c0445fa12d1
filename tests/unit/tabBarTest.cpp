#include "services/globalInfo.h"
#include "support/containerFixture.h"
#include "ui/uiApplication.h"
#include "ui/uiImageNamed.h"

namespace corva {
namespace {

using namespace std::chrono_literals;

class TabBarTest : public test::ContainerFixture {
 protected:
  TabBarTest() { setImageResourceDirectory(CORVAMALL_TEST_RESOURCES); }
  ~TabBarTest() override {
    mainView::setBuildsTabBar(false);
    UIApplication::shared().safeAreaBottomInset = 0;
  }
  void open(double inset) {
    UIApplication::shared().safeAreaBottomInset = inset;
    mainView::setBuildsTabBar(true);
    openContainer();
  }
  UIButton& barButton(int i) {
    return dynamic_cast<UIButton&>(*container->tabBarView->subviews().at(i));
  }
  UIScrollView& scroll() { return container->webview->scrollView(); }
};

TEST_F(TabBarTest, CompactBarWithoutBottomInset) {
  open(0);
  auto& bar = *container->tabBarView;
  EXPECT_EQ(bar.frame(), (Rect{0, 618, 375, 49}));
  EXPECT_EQ(container->viewFrame, bar.frame());
  EXPECT_EQ(barButton(2).frame(), (Rect{150, 0, 75, 49}));
  EXPECT_EQ(barButton(2).currentBackgroundImage()->name, "tabBarImage3Off");
  barButton(2).setHighlighted(true);
  EXPECT_EQ(barButton(2).currentBackgroundImage()->name, "tabBarImage3On");
  EXPECT_FALSE(container->m_btnMenu[0]);  // not kept: highlighting leaves them alone
  EXPECT_EQ(webViews.last->scripts.size(), 0u);
  barButton(1).sendAction();
  EXPECT_EQ(container->myLastClickTabId, 1);
  EXPECT_EQ(&scroll(), &container->webview->scrollView());
  EXPECT_EQ(scroll().delegate, container.get());
}

TEST_F(TabBarTest, SafeAreaBarOfZeroHeightLiesAtTheBottomEdge) {
  mainView::setBuildsTabBar(false);
  openContainer();
  container->createControl();
  auto& bar = *container->tabBarView;
  EXPECT_EQ(bar.frame(), (Rect{0, 667, 375, 0}));
  EXPECT_EQ(container->m_btnMenu[4]->frame(), (Rect{300, 1, 75, 45}));
  EXPECT_GT(bar.frame().y + container->m_btnMenu[0]->frame().y, 666);  // below the screen
  EXPECT_EQ(container->m_labelBadge[0]->frame(), (Rect{195, 6, 16, 16}));
  EXPECT_EQ(container->m_labelBadge[0]->text(), "0");
  EXPECT_EQ(container->myLastClickTabId, -1);
}

TEST_F(TabBarTest, SafeAreaBarWithAnInset) {
  UIApplication::shared().safeAreaBottomInset = 34;
  mainView::setBuildsTabBar(true);
  openContainer();
  EXPECT_EQ(container->getBottomHeight(), 34);
  EXPECT_EQ(container->tabBarView->frame(), (Rect{0, 633, 375, 34}));
  EXPECT_EQ(container->webview->frame().height, 633);
  ASSERT_TRUE(container->m_btnMenu[0]);
}

TEST_F(TabBarTest, TabTableAndHighlight) {
  open(34);
  auto& web = *webViews.last;
  struct Case {
    int tag;
    const char* script;  // nullptr: none
    int highlighted;
  } cases[] = {
      {2, "appBtnCall(5)", 2}, {1, "appBtnCall(3)", 1}, {3, "appBtnCall(6)", 3},
      {4, "appBtnCall(4)", 4}, {4, "appBtnCall(4)", 4}, {9, nullptr, 4},
  };
  for (const auto& c : cases) {
    size_t before = web.scripts.size();
    UIButton b;
    b.tag = c.tag;
    container->tabClick(b);
    if (c.script) {
      ASSERT_EQ(web.scripts.size(), before + 1);
      EXPECT_NE(web.scripts.back().find(c.script), std::string::npos);
    } else {
      EXPECT_EQ(web.scripts.size(), before);
    }
    EXPECT_EQ(container->myLastClickTabId, c.highlighted);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(container->m_btnMenu[i]->imageForState(UIControlState::Normal)->name,
                "tabBarImage" + std::to_string(i + 1) + (i == c.highlighted ? "On" : "Off"));
    }
  }
  size_t loads = web.loads.size();
  container->m_btnMenu[0]->sendAction();
  ASSERT_EQ(web.loads.size(), loads + 1);
  EXPECT_EQ(web.loads.back().url, container->info->url("home"));
  EXPECT_EQ(container->tabUrl, container->info->url("home"));
  EXPECT_EQ(web.loads.back().headers.size(), 3u);
  EXPECT_EQ(container->myLastClickTabId, 0);
}

TEST_F(TabBarTest, MorePanelRaisesAndLowersAndItsButtonsDoNothing) {
  open(0);
  container->tabClickMoreView();
  EXPECT_TRUE(container->is_tabMore);
  auto panel = container->tabBarMoreView;
  EXPECT_EQ(panel->frame(), (Rect{255, 618, 115, 250}));
  container->tabClickMoreViewShow();
  EXPECT_EQ(panel->superview(), container->webview.get());
  EXPECT_EQ(panel->frame(), (Rect{255, 348, 115, 250}));
  queue.advance(150ms);
  EXPECT_NEAR(panel->presentationFrame().y, 483, 1e-6);  // half-way at half of 0.3 s
  EXPECT_EQ(panel->frameAnimation()->curve, UIViewAnimationCurve::EaseInOut);
  queue.advance(150ms);
  EXPECT_FALSE(container->is_tabMore);

  size_t scripts = webViews.last->scripts.size(), loads = webViews.last->loads.size();
  auto& third = dynamic_cast<UIButton&>(*panel->subviews().at(2));
  EXPECT_EQ(third.tag, 9);
  EXPECT_EQ(third.currentBackgroundImage()->name, "s_tab_m_3_off.png");
  third.sendAction();
  EXPECT_EQ(webViews.last->scripts.size(), scripts);
  EXPECT_EQ(webViews.last->loads.size(), loads);
  EXPECT_EQ(container->myLastClickTabId, -1);

  container->tabClickMoreViewShow();
  EXPECT_EQ(panel->frame(), (Rect{255, 618, 95, 250}));
  EXPECT_TRUE(container->is_tabMore);
}

TEST_F(TabBarTest, ScrollRule) {
  open(0);
  auto& bar = *container->tabBarView;
  // Before any deceleration every step shows the bar.
  scroll().reportScroll(300, 667, 3000);
  EXPECT_EQ(bar.frame().y, 618);
  queue.advance(200ms);  // that movement ends where it began the next one: p = 300
  scroll().reportScroll(600, 667, 3000);
  EXPECT_EQ(container->myPositionY, 300);
  EXPECT_EQ(bar.frame().y, 667);  // further down: hidden
  queue.advance(50ms);
  EXPECT_NEAR(bar.presentationFrame().y, 642.5, 1e-6);  // half of the 0.1 s slide
  scroll().reportScroll(299, 667, 3000);                // back above p in the same movement
  EXPECT_EQ(bar.frame().y, 618);
  queue.advance(200ms);
  scroll().reportScroll(900, 667, 3000);  // p = 299
  EXPECT_EQ(bar.frame().y, 667);
  EXPECT_EQ(container->webview->frame().height, container->WebViewHeightHideTabbar);
  queue.advance(200ms);
  // A deceleration that begins within one bar height of the end shows the bar (a short
  // visible part keeps the end-of-content test out of it).
  scroll().reportScroll(2960, 20, 3000);  // p = 900: hides
  queue.advance(200ms);
  EXPECT_EQ(bar.frame().y, 667);
  scroll().reportScroll(2970, 20, 3000);  // p = 2960 > 3000 - 49
  EXPECT_EQ(bar.frame().y, 618);
}

TEST_F(TabBarTest, EndingWithinTenPointsOfTheEndShowsTheBar) {
  open(0);
  auto& bar = *container->tabBarView;
  struct Case {
    double endOffset;
    bool shown;
  } cases[] = {{2324, true}, {2323, false}, {2000, false}};
  for (const auto& c : cases) {
    scroll().reportScroll(150, 667, 3000);  // from the top: shown
    queue.advance(200ms);
    scroll().reportScroll(c.endOffset, 667, 3000);  // p = 150: down, hidden
    EXPECT_EQ(bar.frame().y, 667);
    queue.advance(200ms);  // the end: (offset + 667) + 10 > 3000 ?
    EXPECT_EQ(bar.frame().y == 618, c.shown) << c.endOffset;
    scroll().reportScroll(0, 667, 3000);
    queue.advance(200ms);
  }
}

}  // namespace
}  // namespace corva
