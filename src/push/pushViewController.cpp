/*
 * Builds the push settings screen from its interface file and keeps its one switch in step with
 * the push client's marketing flag. loadView registers the two view classes the file names and
 * takes the file's PushSettingView as the root. It points that root back at the controller through
 * a weak owner and keeps a weak handle to the first switch found below it. Taps reach the
 * controller through the root's performAction, and the switch's new state goes to the application
 * delegate as consent on or off.
 */
#include "push/pushViewController.h"

#include "platform/log.h"
#include "push/pushClient.h"
#include "push/pushConsent.h"
#include "services/services.h"
#include "ui/uiApplication.h"
#include "ui/uiNib.h"

namespace corva {

CORVA_DEFINE_CLASS(PushSwitchButton, UIButton, "selected")
CORVA_DEFINE_CLASS(PushViewController, UIViewController, "pushSwichBtn")

namespace {
// The file's root view hands the screen's actions to its controller.
class PushSettingView : public UIView {
 public:
  using UIView::UIView;
  // Weak so the view does not keep its controller alive; once the controller is gone, every action
  // reports unhandled.
  std::weak_ptr<UIViewController> owner;
  bool performAction(const std::string& selector, UIView& sender) override {
    auto controller = std::static_pointer_cast<PushViewController>(owner.lock());
    if (!controller) return false;
    if (selector == "onPushSwichBtn:") {
      controller->onPushSwichBtn(&sender);
    } else if (selector == "onBackBtn:") {
      controller->onBackBtn(&sender);
    } else {
      return false;
    }
    return true;
  }
};

// Depth first, checking the view itself before its children, so the first switch in subview order
// wins.
PushSwitchButton* findSwitch(UIView& view) {
  if (auto* found = dynamic_cast<PushSwitchButton*>(&view)) return found;
  for (auto& child : view.subviews()) {
    if (auto* found = findSwitch(*child)) return found;
  }
  return nullptr;
}
}  // namespace

void PushSwitchButton::setSelected(bool selected) {
  m_selected = selected;
  setTitle(selected ? "ON" : "OFF");
  setBackgroundColor(selected ? Color::rgb(0x1D, 0x2A, 0x57) : Color::rgb(0xCC, 0xCC, 0xCC));
}

nlohmann::json PushSwitchButton::describe() const {
  auto j = UIButton::describe();
  j["selected"] = m_selected;
  return j;
}

PushViewController::PushViewController() { diag(">>>>> %s", "PushViewController::init"); }

PushViewController::~PushViewController() { diag(">>>>> %s", "PushViewController::dealloc"); }

void PushViewController::loadView() {
  UINib::registerClass("PushSettingView", [] { return std::make_shared<PushSettingView>(); });
  UINib::registerClass("PushSwitchButton", [] { return std::make_shared<PushSwitchButton>(); });
  auto views = UINib::loadNibNamed(Services::current().bundle.resourceDir(), "PushViewController");
  for (auto& view : views) {
    auto root = std::dynamic_pointer_cast<PushSettingView>(view);
    if (!root) continue;
    root->owner = weak_from_this();
    if (PushSwitchButton* button = findSwitch(*root)) {
      pushSwichBtn = std::static_pointer_cast<PushSwitchButton>(button->shared_from_this());
    }
    setView(root);
    return;
  }
  // An interface file without a PushSettingView leaves the default view and no switch outlet.
  UIViewController::loadView();
}

void PushViewController::viewDidLoad() {
  PushMessaging* client = Services::current().push;
  // Without a push client the switch shows OFF.
  if (auto button = pushSwichBtn.lock()) button->setSelected(client && client->mktFlag());
}

void PushViewController::onPushSwichBtn(UIView*) {
  auto button = pushSwichBtn.lock();
  if (!button) return;
  bool wasSelected = button->isSelected();
  // The switch flips before the delegate is asked, and it stays flipped when the delegate does not
  // take PushConsent.
  button->setSelected(!wasSelected);
  PushConsent* consent = UIApplication::shared().delegateAs<PushConsent>();
  if (!consent) return;
  if (wasSelected) {
    consent->offSettingPush();
  } else {
    consent->onSettingPush();
  }
}

void PushViewController::onBackBtn(UIView*) { dismissViewControllerAnimated(true); }

}  // namespace corva
