// The window-scene delegate: makes the one window with the intro screen as its root.
#pragma once
#include <memory>

#include "ui/uiResponder.h"
#include "ui/uiWindow.h"

namespace corva {

struct Services;

// The scene the platform connects; only window scenes get a window.
struct UIScene {
  bool isWindowScene = true;
};

class SceneDelegate : public UIResponder {
 public:
  CORVA_DECLARE_CLASS(SceneDelegate)
  explicit SceneDelegate(Services& services) : m_services(services) {}
  void willConnectToSession(const UIScene& scene);
  std::shared_ptr<UIWindow> window;

 private:
  Services& m_services;
};

}  // namespace corva
