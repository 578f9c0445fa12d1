// The quick menu bar: five buttons with count badges.
#pragma once
#include <array>

#include "menus/tabMenuButton.h"
#include "ui/uiViewController.h"

namespace corva {

class TabMenuViewDelegate {
 public:
  virtual ~TabMenuViewDelegate() = default;
  virtual void didTabMenuViewClickButton(long index) { (void)index; }
};

class TabMenuView : public UIView {
 public:
  CORVA_DECLARE_CLASS(TabMenuView)
  TabMenuView();
  explicit TabMenuView(Rect frame);

  void viewInit();
  void createControl();
  // Shows the shared cart, coupon and exchange-ticket counts on buttons 1 to 3.
  void reloadBadge();
  // Hides the badge for 0 or less; shows "99+" from 100 on. Indexes outside 0..4 are ignored.
  void setBadge(long count, long index);
  void clickButton(UIButton& button);

  Rect m_rectMenu;
  std::array<std::shared_ptr<TabMenuButton>, 5> m_btnMenu;
  std::array<std::shared_ptr<UILabel>, 5> m_labelBadge;
  std::weak_ptr<UIViewController> m_parentViewController;
  TabMenuViewDelegate* m_delegate = nullptr;  // not owned
};

}  // namespace corva
