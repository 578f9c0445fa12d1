// The push settings screen: the customer's marketing consent as a switch.
#pragma once
#include <memory>
#include <string>

#include "ui/uiViewController.h"

namespace corva {

// A button with a selected state; the settings screen's switch.
class PushSwitchButton : public UIButton {
 public:
  CORVA_DECLARE_CLASS(PushSwitchButton)
  using UIButton::UIButton;
  bool isSelected() const { return m_selected; }
  void setSelected(bool selected);
  nlohmann::json describe() const override;

 private:
  bool m_selected = false;
};

class PushViewController : public UIViewController {
 public:
  CORVA_DECLARE_CLASS(PushViewController)
  PushViewController();
  ~PushViewController() override;
  // Loads the interface file "PushViewController".
  void loadView() override;
  void viewDidLoad() override;

  void onPushSwichBtn(UIView* sender);
  void onBackBtn(UIView* sender);

  std::weak_ptr<PushSwitchButton> pushSwichBtn;  // outlet
};

}  // namespace corva
