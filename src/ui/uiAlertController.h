// Native alerts: a dimmed cover with a box of title, message and buttons, made of views,
// so the renderer draws them and tests press their buttons.
#pragma once
#include <functional>
#include <optional>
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
  // The action Return presses: the one set (none when set to none), else the only action of
  // the default style.
  void setPreferredAction(std::optional<size_t> index) { m_preferred = index; }
  std::optional<size_t> preferredActionIndex() const;
  // The action Escape presses, one that only closes the alert: the one set, else the
  // cancel-style action unless `escapeCancels` is false.
  void setEscapeAction(size_t index) { m_escape = index; }
  bool escapeCancels = true;
  std::optional<size_t> escapeActionIndex() const;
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
  std::optional<std::optional<size_t>> m_preferred;
  std::optional<size_t> m_escape;
};

}  // namespace corva
