// The one-time notice about notification permission, and the bordered button it uses.
#pragma once
#include <memory>
#include <string>

#include "ui/uiView.h"

namespace corva {

class PopupView : public UIView {
 public:
  CORVA_DECLARE_CLASS(PopupView)
  using UIView::UIView;
  // Covers `view` with the notice: origin (0, 0) and the view's size.
  void showPopup(UIView& view);
  void clickConfirm(UIView* sender);
  bool performAction(const std::string& selector, UIView& sender) override;
};

// A button with a configurable border. The initial values are stored, not applied: the layer
// changes only when a property is set.
class RoundedBoarderButton : public UIButton {
 public:
  CORVA_DECLARE_CLASS(RoundedBoarderButton)
  using UIButton::UIButton;
  Color borderColor() const { return m_borderColorValue; }
  double borderWidth() const { return m_borderWidthValue; }
  double cornerRadius() const { return m_cornerRadiusValue; }
  void setBorderColor(Color color);
  void setBorderWidth(double width);
  void setCornerRadius(double radius);
  bool setAttribute(const std::string& key, const nlohmann::json& value) override;

 private:
  Color m_borderColorValue = Color::white();
  double m_borderWidthValue = 2;
  double m_cornerRadiusValue = 0;
};

class PopupManager {
 public:
  // A fresh notice view from the layout file "Popup", or nullptr when it has none.
  static std::shared_ptr<PopupView> permissionNotiPopup();
  // The first top-level view of "Popup" with this restoration identifier, when it is a PopupView.
  static std::shared_ptr<PopupView> loadPopupView(const std::string& name);
};

}  // namespace corva
