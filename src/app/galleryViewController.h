// A screen that shows the native menus and screens side by side, for trying them by hand
// (--gallery): the quick menu bar, the service sub-menu, the custom alert, the test screen
// and the empty screen. Delegate callbacks go to the log.
#pragma once
#include "menus/tabMenuView.h"
#include "menus/tabSubMenuView.h"
#include "menus/wyCustomAlertView.h"
#include "web/tab2MainViewController.h"

namespace corva {

class GalleryViewController : public UIViewController,
                              public TabMenuViewDelegate,
                              public WYCustomAlertViewDelegate {
 public:
  CORVA_DECLARE_CLASS(GalleryViewController)
  void viewDidLoad() override;

  // Which screen fills the area above the quick bar: 0 the test screen, 1 the empty one.
  void showScreen(int index);
  void showSubMenu();
  void showAlert();

  void didTabMenuViewClickButton(long index) override;
  void clickedButtonAtIndex(WYCustomAlertView& alertView, long buttonIndex) override;

  std::shared_ptr<TabMenuView> quickBar;
  std::shared_ptr<TabSubMenuView> subMenu;
  std::shared_ptr<Tab2MainViewController> testScreen;
  std::shared_ptr<EmptyViewController> emptyScreen;
  std::shared_ptr<UIView> screenArea;

 private:
  int m_screen = -1;
};

}  // namespace corva
