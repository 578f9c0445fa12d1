#include "startup/introViewController.h"

#include "app/appDelegate.h"
#include "app/services.h"
#include "platform/log.h"

namespace corva {

CORVA_DEFINE_CLASS(IntroViewController, UIViewController, "delegate", "launchImageView")

IntroViewController::IntroViewController() { diag(">>>>> %s", "IntroViewController::init"); }

IntroViewController::~IntroViewController() {
  diag(">>>>> %s", "IntroViewController::dealloc");
}

void IntroViewController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  if (m_handedOver) return;
  m_handedOver = true;
  // Hand over on the next turn of the main queue, after the window shows the intro.
  Services::current().queue->post([] {
    if (AppDelegate* app = AppDelegate::shared()) {
      app->createMain();
      app->showMain();
    }
  });
}

}  // namespace corva
