/*
 * When a window scene connects, builds the window with the intro controller as its root. It shares
 * both with the app delegate when there is one. It then checks the packaged resources and, if any
 * is missing or changed, presents an alert over the intro.
 */
#include "app/sceneDelegate.h"

#include "app/appDelegate.h"
#include "app/integrityCheck.h"
#include "startup/introViewController.h"
#include "ui/uiAlertController.h"
#include "ui/uiApplication.h"

namespace corva {

CORVA_DEFINE_CLASS(SceneDelegate, UIResponder, "window")

void SceneDelegate::willConnectToSession(const UIScene& scene) {
  // Other kinds of scene get no window.
  if (!scene.isWindowScene) return;
  UIApplication& app = UIApplication::shared();
  AppDelegate* delegate = AppDelegate::shared();

  window = std::make_shared<UIWindow>(app.screenBounds());
  window->setBackgroundColor(Color::white());
  app.setStatusBarStyle(3);  // dark content
  auto intro = std::make_shared<IntroViewController>();
  if (delegate) delegate->introViewController = intro;
  window->setRootViewController(intro);
  window->makeKeyAndVisible();
  if (delegate) delegate->window = window;

  // The check runs on every connection, after the window is shown, so the intro is already on
  // screen beneath the alert.
  if (!verifyResources(m_services.bundle.resourceDir(), m_services.resourceDigests)) {
    auto alert = UIAlertController::alertControllerWithTitle(
        "알림", "앱이 변조되었을 수 있습니다.\n공식 스토어에서 앱을 다시 설치해 주세요.");
    alert->addAction({"확인", UIAlertActionStyle::Default, nullptr});
    // The only action, at index 0, also answers the Escape key.
    alert->setEscapeAction(0);
    intro->presentViewController(alert, true);
  }
}

}  // namespace corva
