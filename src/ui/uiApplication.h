// The shared application: its delegate, key window and screen facts.
#pragma once
#include "platform/device.h"
#include "platform/geometry.h"
#include "ui/uiResponder.h"

namespace corva {

class UIWindow;

class UIApplication {
 public:
  static UIApplication& shared();
  // Back to a fresh application (tests, between cases).
  static void reset();

  UIResponder* delegate = nullptr;  // not owned
  UIWindow* keyWindow = nullptr;    // not owned
  Device* device = nullptr;         // not owned; screen facts come from it
  int statusBarStyle = 0;
  void setStatusBarStyle(int style) { statusBarStyle = style; }

  // The busy indicator the window shows while pages load.
  bool networkActivityIndicatorVisible() const { return m_networkActivity; }
  void setNetworkActivityIndicatorVisible(bool visible);

  Rect screenBounds() const;
  int statusBarOrientation() const;

 private:
  bool m_networkActivity = false;
};

}  // namespace corva
