// The older alert with a delegate: the delegate learns the tapped button's index, and the tag
// tells it which alert it was. Drawn as an alert controller over the key window.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "ui/uiAlertController.h"

namespace corva {

class UIAlertView;

class UIAlertViewDelegate {
 public:
  virtual ~UIAlertViewDelegate() = default;
  // Index 0 is the cancel button, the other buttons follow in order.
  virtual void clickedButtonAtIndex(UIAlertView& alertView, long buttonIndex) = 0;
};

class UIAlertView : public std::enable_shared_from_this<UIAlertView> {
 public:
  // `delegate` is not owned and may be null; it must outlive the alert's buttons.
  UIAlertView(std::string title, std::string message, UIAlertViewDelegate* delegate,
              std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles);

  long tag = 0;
  const std::string& title() const { return m_title; }
  const std::string& message() const { return m_message; }
  // Cancel button first.
  const std::vector<std::string>& buttonTitles() const { return m_buttons; }

  // Shows the alert over whatever the key window shows; false (logged) when there is no window.
  // The alert keeps itself alive until a button is tapped.
  bool show();

 private:
  std::string m_title;
  std::string m_message;
  UIAlertViewDelegate* m_delegate;
  std::vector<std::string> m_buttons;
};

}  // namespace corva
