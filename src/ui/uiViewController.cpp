/*
 * Gives view controllers a view that is loaded on first use, plus a modal chain in which each
 * controller presents at most one other. The presented controller is owned through m_presented and
 * points back through a raw m_presenting. Presenting adds the presented view on top of the host
 * window's subviews, between the appearance calls. Dismissing first unwinds whatever the target
 * itself presents, then detaches the target's view and clears both links. It then posts a
 * notification so waiters can present again.
 */
#include "ui/uiViewController.h"

#include "platform/log.h"
#include "ui/notificationCenter.h"
#include "ui/uiApplication.h"
#include "ui/uiWindow.h"

namespace corva {

CORVA_DEFINE_CLASS(UIViewController, UIResponder, "view", "title", "presentedViewController",
                   "presentingViewController", "navigationController", "tabBarController",
                   "modalPresentationStyle")

UIViewController::~UIViewController() {
  // The presented controller can outlive this one through other owners; clearing its back pointer
  // stops it from calling into a destroyed presenter.
  if (m_presented) m_presented->m_presenting = nullptr;
}

std::shared_ptr<UIView> UIViewController::view() {
  if (!m_view) {
    loadView();
    // If a loadView override sets no view, an empty view is put in its place, so viewDidLoad and
    // callers never get null.
    if (!m_view) m_view = std::make_shared<UIView>();
    viewDidLoad();
  }
  return m_view;
}

void UIViewController::loadView() {
  auto v = std::make_shared<UIView>(UIApplication::shared().screenBounds());
  v->setBackgroundColor(Color::white());
  m_view = v;
}

void UIViewController::beginAppearance(bool appearing, bool animated) {
  if (appearing) {
    viewWillAppear(animated);
  } else {
    viewWillDisappear(animated);
  }
}

void UIViewController::endAppearance(bool appearing, bool animated) {
  if (appearing) {
    viewDidAppear(animated);
  } else {
    viewDidDisappear(animated);
  }
}

UIWindow* UIViewController::window() const {
  for (UIView* v = m_view.get(); v; v = v->superview()) {
    if (auto* w = dynamic_cast<UIWindow*>(v)) return w;
  }
  // When no window holds this view, for example when it was presented without a host, the
  // presenter's window is used instead.
  if (m_presenting) return m_presenting->window();
  return nullptr;
}

void UIViewController::viewWillTransitionToSize(Size size) {
  if (m_presented) m_presented->viewWillTransitionToSize(size);
}

void UIViewController::presentViewController(std::shared_ptr<UIViewController> controller,
                                             bool animated, std::function<void()> completion) {
  if (!controller) return;
  // Only one presentation at a time is allowed; a second request is logged and dropped, and its
  // completion never runs.
  if (m_presented) {
    diag("Attempt to present %s on %s which is already presenting %s",
         controller->className().c_str(), className().c_str(), m_presented->className().c_str());
    return;
  }
  UIWindow* host = window();
  m_presented = controller;
  controller->m_presenting = this;
  // Loading the view here runs viewDidLoad before viewWillAppear. Without a host window, the
  // controller is still linked and gets its appearance calls, but its view is shown nowhere.
  auto presentedView = controller->view();
  controller->beginAppearance(true, animated);
  if (host) {
    presentedView->fillsSuperview = true;
    host->addSubview(presentedView);
  }
  controller->endAppearance(true, animated);
  if (completion) completion();
}

void UIViewController::dismissViewControllerAnimated(bool animated,
                                                     std::function<void()> completion) {
  // Called on a presenter, this dismisses what it presents. Called on a presented controller with
  // nothing above it, its presenter dismisses it. With neither, nothing happens.
  auto target = m_presented;
  UIViewController* presenter = this;
  if (!target) {
    if (!m_presenting) return;
    presenter = m_presenting;
    target = presenter->m_presented;
  }
  // Whatever the dismissed controller presents goes with it.
  if (target->m_presented) target->dismissViewControllerAnimated(false);
  target->beginAppearance(false, animated);
  // The view is removed only when it is loaded, so dismissing never forces a load.
  if (target->isViewLoaded()) target->view()->removeFromSuperview();
  // Resetting the link may drop the presenter's reference, but the local `target` keeps the
  // controller alive through endAppearance and the completion.
  presenter->m_presented.reset();
  target->m_presenting = nullptr;
  target->endAppearance(false, animated);
  if (completion) completion();
  // Whoever waits for the presenter to be free (a queued alert) learns it here.
  NotificationCenter::defaultCenter().postNotificationName(kDidDismissNotification, presenter);
}

}  // namespace corva
