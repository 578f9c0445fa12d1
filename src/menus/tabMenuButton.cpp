/*
 * Centres the button's image view after the base layout has placed everything else.
 */
#include "menus/tabMenuButton.h"

namespace corva {

CORVA_DEFINE_CLASS(TabMenuButton, UIButton, "mTopSpace", "mImageTextSpace")

void TabMenuButton::layoutSubviews() {
  UIButton::layoutSubviews();
  Rect b = bounds();
  Rect image = imageViewFrame;
  // Bounds of 64 by 49 and an image of 24 by 24 give the origin 20, 12.5.
  imageViewFrame = {(b.width - image.width) * 0.5, (b.height - image.height) * 0.5, image.width,
                    image.height};
}

}  // namespace corva
