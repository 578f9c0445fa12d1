// The shared application: its delegate, key window and screen facts.
#pragma once
#include <memory>
#include <vector>

#include "platform/device.h"
#include "platform/geometry.h"
#include "ui/uiResponder.h"

namespace corva {

class UIWindow;

// Posted on the default notification centre by the platform shell when the app's window goes
// to the background (minimised) and when it comes back.
inline constexpr const char* kUIApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kUIApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";

class UIApplication {
 public:
  static UIApplication& shared();
  // Back to a fresh application (tests, between cases).
  static void reset();

  UIResponder* delegate = nullptr;  // not owned
  // The delegate seen through a protocol that a feature owns (what the feature needs of the
  // app), or nullptr when there is no delegate or it does not conform.
  template <class Protocol>
  Protocol* delegateAs() const {
    return dynamic_cast<Protocol*>(delegate);
  }
  UIWindow* keyWindow = nullptr;  // not owned
  Device* device = nullptr;       // not owned; screen facts come from it
  int statusBarStyle = 0;
  // The bottom safe-area inset of the app's window, in points (0 on a screen without one).
  double safeAreaBottomInset = 0;
  void setStatusBarStyle(int style) { statusBarStyle = style; }

  // The busy indicator the window shows while pages load.
  bool networkActivityIndicatorVisible() const { return m_networkActivity; }
  void setNetworkActivityIndicatorVisible(bool visible);

  // Every visible window, lowest level first (the app's own window before an alert's).
  void addWindow(const std::shared_ptr<UIWindow>& window);
  void removeWindow(const UIWindow* window);
  std::vector<std::shared_ptr<UIWindow>> windows() const;

  Rect screenBounds() const;
  // The platform's side, after the device's screen took `size` (the window was resized):
  // every window's controllers hear of it, then the windows and their views take it.
  void screenDidResize(Size size);
  int statusBarOrientation() const;

 private:
  bool m_networkActivity = false;
  std::vector<std::weak_ptr<UIWindow>> m_windows;
};

}  // namespace corva
