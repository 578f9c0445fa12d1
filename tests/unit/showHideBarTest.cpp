#include "menus/showHideBar.h"
#include "support/fakes.h"
#include "ui/uiApplication.h"

namespace corva {
namespace {

class ShowHideBarTest : public test::AppTest {
 protected:
  std::shared_ptr<UITabBarController> make() {
    auto tabs = std::make_shared<UITabBarController>();
    tabs->setViewControllers({std::make_shared<UIViewController>()});
    return tabs;
  }
  UIView& content(UITabBarController& t) { return *t.view()->subviews()[0]; }
};

TEST_F(ShowHideBarTest, HidingInPortraitAndLandscape) {
  struct Case {
    Rect bounds;
    int orientation;
    double barY, contentHeight;
  } cases[] = {
      {{0, 0, 375, 667}, 1, 667, 667},
      {{0, 0, 667, 375}, 3, 667, 375},
      {{0, 0, 667, 375}, 4, 667, 375},
  };
  for (const auto& c : cases) {
    device.bounds = c.bounds;
    device.orientation = c.orientation;
    auto tabs = make();
    ShowHideBar::setHidden(*tabs, true);
    EXPECT_EQ(tabs->tabBar()->frame().y, c.barY);
    EXPECT_EQ(content(*tabs).frame().height, c.contentHeight);
    // The selected page follows its container.
    EXPECT_EQ(tabs->viewControllers()[0]->view()->frame().height, c.contentHeight);
    EXPECT_EQ(queue.pending(), 0u);  // no animation when hiding
  }
}

TEST_F(ShowHideBarTest, ShowingPlacesTheBarAtOnceAndAnimatesTheRest) {
  auto tabs = make();
  ShowHideBar::setHidden(*tabs, true);
  ShowHideBar::setHidden(*tabs, false);
  EXPECT_EQ(tabs->tabBar()->frame().y, 618);
  EXPECT_EQ(content(*tabs).frame().height, 667);
  EXPECT_FALSE(ShowHideBar::isTabBarHidden(*tabs));
}

TEST_F(ShowHideBarTest, SlidingAlwaysAnimatesAndSkipsWhenAlreadyThere) {
  auto tabs = make();
  ShowHideBar::setTabBarHidden(*tabs, false);  // already shown: nothing
  EXPECT_EQ(queue.pending(), 0u);
  ShowHideBar::setTabBarHidden(*tabs, true, false);
  EXPECT_TRUE(ShowHideBar::isTabBarHidden(*tabs));
  EXPECT_EQ(content(*tabs).frame().height, 667);
  ShowHideBar::setTabBarHidden(*tabs, false, false);
  EXPECT_EQ(tabs->tabBar()->frame().y, 618);
  EXPECT_EQ(content(*tabs).frame().height, 618);
}

}  // namespace
}  // namespace corva
