// View helpers: the stock alerts and the one-pixel colour image.
#pragma once
#include <string>

#include "ui/uiView.h"

namespace corva {

class UIAlertViewDelegate;

class ViewHelpers {
 public:
  // Stock alerts with one "확인", one "닫기", or "확인" (index 0) and "취소" (index 1).
  static void showAlertViewOkTitle(const std::string& title, const std::string& message,
                                   UIAlertViewDelegate* delegate, long tag);
  static void showAlertViewCloseTitle(const std::string& title, const std::string& message,
                                      UIAlertViewDelegate* delegate, long tag);
  static void showAlertViewOkCancelTitle(const std::string& title, const std::string& message,
                                         UIAlertViewDelegate* delegate, long tag);
  // A 1 × 1 PNG of the colour, scale 1.
  static UIImage imageWithColor(Color color);
};

}  // namespace corva
