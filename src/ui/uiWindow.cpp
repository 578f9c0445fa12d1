/*
 * Swaps the root controller's view into the bottom of the window and tracks key status and
 * visibility with the application. Controllers get appearance calls only while the window is
 * visible, and makeKeyAndVisible sends the root its first pair.
 */
#include "ui/uiWindow.h"

#include "ui/uiApplication.h"

namespace corva {

CORVA_DEFINE_CLASS(UIWindow, UIView, "rootViewController", "windowScene", "keyWindow")

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller) {
  if (controller == m_root) return;
  auto old = m_root;
  // Both the old root's will-disappear and the new root's will-appear run before either did-call,
  // with the view swap in between.
  if (old && m_visible) old->beginAppearance(false, false);
  if (old && old->isViewLoaded()) old->view()->removeFromSuperview();
  m_root = std::move(controller);
  if (m_root) {
    auto v = m_root->view();
    v->fillsSuperview = true;
    if (m_visible) m_root->beginAppearance(true, false);
    // Index 0 keeps views presented later with addSubview above the root.
    insertSubview(v, 0);  // below anything presented
  }
  if (old && m_visible) old->endAppearance(false, false);
  if (m_root && m_visible) m_root->endAppearance(true, false);
}

void UIWindow::makeKeyAndVisible() {
  UIApplication& app = UIApplication::shared();
  // Making the key window key again keeps the earlier previous key, so resignAndHide still hands
  // the key back to it.
  if (app.keyWindow != this) m_previousKey = app.keyWindow;
  app.keyWindow = this;
  if (auto self = weak_from_this().lock()) app.addWindow(std::static_pointer_cast<UIWindow>(self));
  // A repeated call only refreshes key status and registration; appearance calls are not sent
  // again.
  if (m_visible) return;
  m_visible = true;
  if (m_root) {
    m_root->beginAppearance(true, false);
    m_root->endAppearance(true, false);
  }
  setHidden(false);
}

void UIWindow::resignAndHide() {
  UIApplication& app = UIApplication::shared();
  if (app.keyWindow == this) app.keyWindow = m_previousKey;
  m_previousKey = nullptr;
  m_visible = false;
  setHidden(true);
  app.removeWindow(this);
}

}  // namespace corva
