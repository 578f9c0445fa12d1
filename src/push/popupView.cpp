/*
 * Loads popups from the "Popup" nib and shows them over a host view. loadPopupView registers both
 * classes with the nib loader, then returns the top-level view whose restoration identifier
 * matches. showPopup adds the popup to cover its host and maps its first button to Return and
 * Escape. That button's clickConfirm: action removes the popup. RoundedBoarderButton records the
 * border and corner values the nib sets and applies them to its view.
 */
#include "push/popupView.h"

#include "platform/log.h"
#include "services/services.h"
#include "ui/uiNib.h"

namespace corva {

CORVA_DEFINE_CLASS(PopupView, UIView)
CORVA_DEFINE_CLASS(RoundedBoarderButton, UIButton, "borderColor", "borderWidth", "cornerRadius")

namespace {
// Searches depth-first in subview order, so a button nested in an earlier child is found before a
// later sibling button; returns null when there is none.
std::shared_ptr<UIView> firstButton(const UIView& view) {
  for (const auto& child : view.subviews()) {
    if (dynamic_cast<UIButton*>(child.get())) return child;
    if (auto found = firstButton(*child)) return found;
  }
  return nullptr;
}
}  // namespace

void PopupView::showPopup(UIView& view) {
  Rect outer = view.frame();
  fillsSuperview = true;  // a resized window keeps it covered
  view.addSubview(shared_from_this());
  // The popup takes the host's full size at the host's own origin.
  setFrame({0, 0, outer.width, outer.height});
  // Its one button only closes it: Return and Escape both press it.
  auto button = firstButton(*this);
  accessibilityDefaultButton = button;
  accessibilityEscapeButton = button;
}

void PopupView::clickConfirm(UIView*) { removeFromSuperview(); }

bool PopupView::performAction(const std::string& selector, UIView& sender) {
  // Any other selector returns false, telling the caller the action went unhandled.
  if (selector != "clickConfirm:") return false;
  clickConfirm(&sender);
  return true;
}

void RoundedBoarderButton::setBorderColor(Color color) {
  m_borderColorValue = color;
  UIView::setBorderColor(color);
}

void RoundedBoarderButton::setBorderWidth(double width) {
  m_borderWidthValue = width;
  UIView::setBorderWidth(width);
}

void RoundedBoarderButton::setCornerRadius(double radius) {
  m_cornerRadiusValue = radius;
  UIView::setCornerRadius(radius);
}

bool RoundedBoarderButton::setAttribute(const std::string& key, const nlohmann::json& value) {
  // A colour text that parseColor rejects, or a value of the wrong JSON type, leaves the border as
  // it was and returns false.
  if (key == "borderColor" && value.is_string()) {
    auto color = parseColor(value.get<std::string>());
    if (!color) return false;
    setBorderColor(*color);
    return true;
  }
  if (key == "borderWidth" && value.is_number()) {
    setBorderWidth(value.get<double>());
    return true;
  }
  if (key == "cornerRadius" && value.is_number()) {
    setCornerRadius(value.get<double>());
    return true;
  }
  return false;
}

std::shared_ptr<PopupView> PopupManager::permissionNotiPopup() {
  return loadPopupView("permissionNotiPopup");
}

std::shared_ptr<PopupView> PopupManager::loadPopupView(const std::string& name) {
  diag("## loadPopupView: %s", name.c_str());
  // Both classes are registered on every load, before the nib is read, so views with these class
  // names are built as these types.
  UINib::registerClass("PopupView", [] { return std::make_shared<PopupView>(); });
  UINib::registerClass("RoundedBoarderButton",
                       [] { return std::make_shared<RoundedBoarderButton>(); });
  for (auto& view : UINib::loadNibNamed(Services::current().bundle.resourceDir(), "Popup")) {
    if (view->restorationIdentifier != name) continue;
    // A match that is not a PopupView gives null rather than a later match.
    return std::dynamic_pointer_cast<PopupView>(view);
  }
  return nullptr;
}

}  // namespace corva
