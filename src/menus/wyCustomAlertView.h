// The branded notice alert: a card with a title (or the logo), a scrolling message, an image
// close button and one action button, opened in its own window at alert level with a springy
// scale-up and closed with a quick scale-down. "close_custon_alert_view" closes it from anywhere.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "ui/notificationCenter.h"
#include "ui/uiScrollView.h"
#include "ui/uiWindow.h"

namespace corva {

class WYCustomAlertView;

class WYCustomAlertViewDelegate {
 public:
  virtual ~WYCustomAlertViewDelegate() = default;
  // 0 the close button, 1 the action button, 1000 closed by the notification.
  virtual void clickedButtonAtIndex(WYCustomAlertView& alertView, long buttonIndex) = 0;
};

class WYCustomAlertView : public UIView {
 public:
  CORVA_DECLARE_CLASS(WYCustomAlertView)
  WYCustomAlertView() = default;
  ~WYCustomAlertView() override;

  static constexpr const char* kCloseNotification = "close_custon_alert_view";
  static constexpr int kCancelTag = 1000;
  static constexpr int kOtherTag = 1001;
  static constexpr double kWidth = 250;

  // The list form: only the first other title is used; fMaxHeight becomes 300.
  std::shared_ptr<WYCustomAlertView> initWithTitle(
      const std::optional<std::string>& title, const std::optional<std::string>& message,
      WYCustomAlertViewDelegate* delegate, const std::optional<std::string>& cancelButtonTitle,
      const std::vector<std::string>& otherButtonTitles);
  std::shared_ptr<WYCustomAlertView> initWithTitle(
      const std::optional<std::string>& title, const std::optional<std::string>& message,
      WYCustomAlertViewDelegate* delegate, const std::optional<std::string>& cancelButtonTitle,
      const std::optional<std::string>& otherButtonTitle);

  void show();
  void onBtnPressed(UIButton& button);
  void closeView(const Notification& notification);
  void animateShow();
  void animateHide();
  void removeView();
  static CAKeyframeAnimation getPopupShowAnimation();
  static CAKeyframeAnimation getPopupHideAnimation();

  enum class State { Built, Open, Closing, Closed };
  State state() const { return m_state; }

  std::shared_ptr<UIView> m_viewAlert;
  std::shared_ptr<UILabel> m_labelTitle;
  std::shared_ptr<UILabel> m_labelMessage;
  std::shared_ptr<UIScrollView> m_scrollMessage;
  std::shared_ptr<UIImageView> m_imgLogo;
  std::shared_ptr<UIButton> m_btnCancel;
  std::shared_ptr<UIButton> m_btnOther;
  // Bounds the card's height through the message area. The single-title form keeps 300 too.
  float fMaxHeight = 300;
  WYCustomAlertViewDelegate* delegate = nullptr;  // not owned
  std::shared_ptr<UIWindow> window;

 private:
  void report(long index);
  State m_state = State::Built;
};

}  // namespace corva
