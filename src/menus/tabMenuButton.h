// The menus' button: an image in the middle of the button and a title.
#pragma once
#include "ui/uiView.h"

namespace corva {

class TabMenuButton : public UIButton {
 public:
  CORVA_DECLARE_CLASS(TabMenuButton)
  using UIButton::UIButton;
  static std::shared_ptr<TabMenuButton> buttonWithType() {
    return std::make_shared<TabMenuButton>();
  }

  // Set by the menus; the layout does not read them.
  long mTopSpace = 0;
  long mImageTextSpace = 0;

  // The base layout, then the image view centred in the button at its own size.
  void layoutSubviews() override;
};

}  // namespace corva
