// Hiding and showing a tab-bar controller's bar by moving frames (the ShowHideBar extension).
#pragma once
#include "ui/uiTabBarController.h"

namespace corva::ShowHideBar {

// Moves the bar off (or onto) the screen and stretches the content to the screen height.
void setHidden(UITabBarController& controller, bool hidden);
bool isTabBarHidden(UITabBarController& controller);
void setTabBarHidden(UITabBarController& controller, bool hidden);
// Slides the bar and the first content view; always animated over 0.3 s.
void setTabBarHidden(UITabBarController& controller, bool hidden, bool animated);

}  // namespace corva::ShowHideBar
