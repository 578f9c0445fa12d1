/*
 * Shows a delegate-style alert as an alert controller presented over the topmost controller of the
 * key window. The first button gets the cancel style, and each button reports its index to the
 * delegate.
 */
#include "ui/uiAlertView.h"

#include "platform/log.h"
#include "ui/uiApplication.h"
#include "ui/uiWindow.h"

namespace corva {

UIAlertView::UIAlertView(std::string title, std::string message, UIAlertViewDelegate* delegate,
                         std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles)
    : m_title(std::move(title)), m_message(std::move(message)), m_delegate(delegate) {
  // An empty cancel title adds no button, so the first of the other buttons then takes index 0 and
  // the cancel style.
  if (!cancelButtonTitle.empty()) m_buttons.push_back(std::move(cancelButtonTitle));
  for (auto& other : otherButtonTitles) m_buttons.push_back(std::move(other));
}

bool UIAlertView::show() {
  UIWindow* window = UIApplication::shared().keyWindow;
  UIViewController* host = window ? window->rootViewController() : nullptr;
  if (!host) {
    diag(">>>>>> %s - no window to show \"%s\"", "UIAlertView::show", m_title.c_str());
    return false;
  }
  while (host->presentedViewController()) host = host->presentedViewController();
  auto alert = UIAlertController::alertControllerWithTitle(m_title, m_message);
  auto self = shared_from_this();
  for (size_t i = 0; i < m_buttons.size(); ++i) {
    alert->addAction({m_buttons[i],
                      i == 0 ? UIAlertActionStyle::Cancel : UIAlertActionStyle::Default,
                      [self, i](const UIAlertAction&) {
                        if (self->m_delegate) {
                          self->m_delegate->clickedButtonAtIndex(*self, static_cast<long>(i));
                        }
                      }});
  }
  // The delegate gives every button its meaning, and the cancel position may hold 확인: Escape
  // presses only a lone button that nothing listens to.
  alert->escapeCancels = m_delegate == nullptr && m_buttons.size() == 1;
  alert->setPreferredAction(m_buttons.size() == 1 ? std::optional<size_t>(0) : std::nullopt);
  host->presentViewController(alert, true);
  // Presentation may be refused, so the alert counts as shown only when it now has a presenter.
  return alert->presentingViewController() != nullptr;
}

}  // namespace corva
