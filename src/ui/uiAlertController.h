// Native alerts: a dimmed cover with a box of title, message and buttons, made of views,
// so the renderer draws them and tests press their buttons.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "ui/uiViewController.h"

namespace corva {

enum class UIAlertActionStyle { Default, Cancel, Destructive };

struct UIAlertAction {
  std::string title;
  UIAlertActionStyle style = UIAlertActionStyle::Default;
  std::function<void(const UIAlertAction&)> handler;
};

class UIAlertController;

// The alert's cover view; knows its controller so the view tree can list open alerts.
class UIAlertControllerView : public UIView {
 public:
  CORVA_DECLARE_CLASS(UIAlertControllerView)
  using UIView::UIView;
  UIAlertController* controller = nullptr;
};

class UIAlertController : public UIViewController {
 public:
  CORVA_DECLARE_CLASS(UIAlertController)
  UIAlertController(std::string title, std::string message)
      : m_title(std::move(title)), m_message(std::move(message)) {}
  static std::shared_ptr<UIAlertController> alertControllerWithTitle(std::string title,
                                                                     std::string message) {
    return std::make_shared<UIAlertController>(std::move(title), std::move(message));
  }

  void addAction(UIAlertAction action) { m_actions.push_back(std::move(action)); }
  const std::vector<UIAlertAction>& actions() const { return m_actions; }
  const std::string& title() const { return m_title; }
  const std::string& message() const { return m_message; }

  void loadView() override;
  // Dismisses the alert, then runs the action's handler.
  void press(size_t index);

 private:
  std::string m_title;
  std::string m_message;
  std::vector<UIAlertAction> m_actions;
};

}  // namespace corva
