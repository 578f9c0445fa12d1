// The service sub-menu: a dimmed background, a close button and a panel of three choices
// that slides up from the bottom edge.
#pragma once
#include <array>

#include "menus/tabMenuButton.h"
#include "ui/uiViewController.h"

namespace corva {

// Spelled as the platform's protocol was.
class TabSubMenuViewwDelegate {
 public:
  virtual ~TabSubMenuViewwDelegate() = default;
  virtual void didTabSubMenuViewClickButton(long index) { (void)index; }
};

class TabSubMenuView : public UIView {
 public:
  CORVA_DECLARE_CLASS(TabSubMenuView)
  TabSubMenuView();
  explicit TabSubMenuView(Rect frame);

  void viewInit();
  void createControl();
  // Selects the choice at `index` (0..2; others are ignored) and shows or hides the menu.
  void showMenu(bool show, long index);
  // Slides the panel in or out over one second; hidden at the end of sliding out.
  void showMenu(bool show);
  void clickSubButton(UIButton& button);
  void clickCloseButton();
  void gestureTapped(UITapGestureRecognizer& recognizer);

  static constexpr double kPanelHeight = 96;
  static constexpr double kSlideDuration = 1.0;

  std::shared_ptr<UIView> m_viewBg;
  std::shared_ptr<UIView> m_viewSubMenu;
  std::shared_ptr<UIImageView> m_imgViewSelect;
  std::shared_ptr<UIButton> m_btnClose;
  std::array<std::shared_ptr<TabMenuButton>, 3> m_btnMenu;
  std::weak_ptr<UIViewController> m_parentViewController;
  TabSubMenuViewwDelegate* m_delegate = nullptr;  // not owned

 private:
  unsigned long m_slides = 0;  // counts calls of showMenu, so a stale hide is known
};

}  // namespace corva
