/*
 * Builds a modal alert: a full-screen view dimmed to 60% black that holds a fixed-width card with
 * a title or logo, a scrollable message and, when both button titles are given, a close button and
 * an action button. show puts the alert in its own alert-level window. A button press or the close
 * notification reports an index to the delegate once, plays the hide animation, and then removes
 * the view and the window. m_state moves from Built to Open, Closing and Closed, and each step
 * checks it so that repeated calls do nothing. The alert must already be owned by a shared_ptr,
 * since initWithTitle, show and the hide steps call shared_from_this.
 */
#include "menus/wyCustomAlertView.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "platform/log.h"
#include "ui/notificationCenter.h"
#include "ui/uiApplication.h"
#include "ui/uiImageNamed.h"

namespace corva {

CORVA_DEFINE_CLASS(WYCustomAlertView, UIView, "m_viewAlert", "m_labelTitle", "m_labelMessage",
                   "m_btnCancel", "m_btnOther", "fMaxHeight", "delegate", "window")

namespace {
constexpr double kWidth = WYCustomAlertView::kWidth;
constexpr double kHeaderHeight = 60;
// This is just longer than the 0.1 s hide animation, so the card has shrunk before the view is
// removed.
constexpr auto kRemoveDelay = std::chrono::milliseconds(105);

// The screen's size as the alert is laid out: width and height trade places in landscape.
Size coverSize() {
  UIApplication& app = UIApplication::shared();
  Rect screen = app.screenBounds();
  int orientation = app.statusBarOrientation();
  double w = screen.width, h = screen.height;
  // A 320 by 568 screen in orientation 3 gives a cover of 568 by 320.
  if (orientation == 3 || orientation == 4) std::swap(w, h);
  return {w, h};
}

// The card's background with its coloured header band.
std::shared_ptr<UIView> makeCard() {
  // The 190-point height is temporary; the box is resized to the card's bounds once the card's
  // height is known.
  auto box = std::make_shared<UIView>(Rect{0, 0, kWidth, 190});
  box->setBackgroundColor(Color::rgb(250, 250, 250));
  auto header = std::make_shared<UIView>(Rect{0, 0, kWidth, kHeaderHeight});
  header->setBackgroundColor(Color::rgb(230, 223, 218));
  box->addSubview(header);
  return box;
}

std::shared_ptr<UILabel> makeTitle(const std::string& title) {
  auto label = std::make_shared<UILabel>(Rect{0, 0, kWidth, kHeaderHeight});
  label->adjustsFontSizeToFitWidth = true;
  label->fontSize = 18;
  label->bold = true;
  label->textAlignment = TextAlignment::Center;
  label->textColor = Color::white();
  label->setBackgroundColor(Color::clear());
  label->setText(title);
  return label;
}

// The message in a scroll view no taller than `limit` (its height is the answer); the label is
// at least 76 points tall.
double makeMessage(const std::string& message, float limit, std::shared_ptr<UILabel>& label,
                   std::shared_ptr<UIScrollView>& scroll) {
  label = std::make_shared<UILabel>(Rect{0, 0, kWidth - 20, 0});
  label->numberOfLines = 0;
  label->fontSize = 12;
  label->bold = true;
  label->textColor = Color::rgb(102, 102, 102);
  label->textAlignment = TextAlignment::Center;
  label->setBackgroundColor(Color::clear());
  label->setText(message);
  // The label keeps the full width so its lines stay centred in the card.
  Size fit = label->sizeThatFits(kWidth - 20);
  // The fitted height is rounded up and kept at 76 or more. The scroll view is capped at limit
  // while its content keeps the full height, so longer text scrolls: a fit of 180.3 with a limit
  // of 166 gives a label 181 tall inside a 166-point scroll view.
  double labelHeight = std::max(std::ceil(fit.height), 76.0);
  label->setFrame({0, 0, kWidth - 20, labelHeight});
  double scrollHeight = std::min(labelHeight, static_cast<double>(limit));
  // Placed 10 points in from each side and 5 points below the 60-point header.
  scroll = std::make_shared<UIScrollView>(Rect{10, 65, kWidth - 20, scrollHeight});
  scroll->contentSize = {kWidth - 20, labelHeight};
  scroll->addSubview(label);
  return scrollHeight;
}

// The image close button in the card's top right corner.
std::shared_ptr<UIButton> makeCloseButton(std::function<void(UIButton&)> press) {
  auto button = std::make_shared<UIButton>(Rect{214, 16, 20, 20});
  button->tag = WYCustomAlertView::kCancelTag;
  button->setImage(imageNamed("btn_waiting_ticket_notification_close.png"));
  button->accessibilityLabel = "닫기";
  button->action = std::move(press);
  return button;
}

// The full-width action button whose top is at `y`.
std::shared_ptr<UIButton> makeActionButton(const std::string& title, float y,
                                           std::function<void(UIButton&)> press) {
  auto button = std::make_shared<UIButton>(Rect{0, y, kWidth, 44});
  button->tag = WYCustomAlertView::kOtherTag;
  button->setTitle(title);
  button->fontSize = 15;
  button->bold = true;
  button->setTitleColor(Color::white());
  button->setBackgroundColor(Color::rgb(230, 98, 94));
  button->action = std::move(press);
  return button;
}
}  // namespace

WYCustomAlertView::~WYCustomAlertView() {
  NotificationCenter::defaultCenter().removeObserver(this);
}

std::shared_ptr<WYCustomAlertView> WYCustomAlertView::initWithTitle(
    const std::optional<std::string>& title, const std::optional<std::string>& message,
    WYCustomAlertViewDelegate* alertDelegate, const std::optional<std::string>& cancelButtonTitle,
    const std::vector<std::string>& otherButtonTitles) {
  // Only this overload sets the 300-point maximum, and only the first extra title is used.
  fMaxHeight = 300;
  std::optional<std::string> other;
  if (!otherButtonTitles.empty()) other = otherButtonTitles.front();
  return initWithTitle(title, message, alertDelegate, cancelButtonTitle, other);
}

std::shared_ptr<WYCustomAlertView> WYCustomAlertView::initWithTitle(
    const std::optional<std::string>& title, const std::optional<std::string>& message,
    WYCustomAlertViewDelegate* alertDelegate, const std::optional<std::string>& cancelButtonTitle,
    const std::optional<std::string>& otherButtonTitle) {
  auto self = std::static_pointer_cast<WYCustomAlertView>(shared_from_this());
  delegate = alertDelegate;
  std::weak_ptr<WYCustomAlertView> weak = self;
  // The callback captures only a weak reference and does nothing once the alert is gone.
  NotificationCenter::defaultCenter().addObserver(self, kCloseNotification,
                                                  [weak](const Notification& note) {
                                                    if (auto alert = weak.lock())
                                                      alert->closeView(note);
                                                  });

  const Size cover = coverSize();
  const double w = cover.width, h = cover.height;
  setFrame({0, 0, w, h});
  setAlpha(1);
  setBackgroundColor(Color::rgb(0, 0, 0, 0.6));
  fillsSuperview = true;

  auto box = makeCard();
  if (title) {
    m_labelTitle = makeTitle(*title);
  } else {
    m_imgLogo = std::make_shared<UIImageView>(Rect{(kWidth - 80) * 0.5, 10, 80, 40});
    m_imgLogo->setImage(imageNamed("img_waiting_ticket_logo_corva.png"));
    box->addSubview(m_imgLogo);
  }

  bool anyButtonTitle = cancelButtonTitle || otherButtonTitle;
  float g = 80;
  if (message) {
    // This is the room left under the header and above the buttons: 300 - 60 - 74 gives 166 with a
    // button title, and 210 without one.
    float limit = fMaxHeight - 60 - (anyButtonTitle ? 74 : 30);
    double scrollHeight = makeMessage(*message, limit, m_labelMessage, m_scrollMessage);
    // This is the bottom of the message block: its top at 65, plus the scroll height, plus 5 more.
    // With no message the block ends at 80.
    g = static_cast<float>(scrollHeight) + 10 + 60;
  }

  float K = g;
  // Buttons are made only when both titles are given; with one title or none, the card ends at g.
  if (cancelButtonTitle && otherButtonTitle) {
    std::weak_ptr<WYCustomAlertView> weakSelf = self;
    auto press = [weakSelf](UIButton& b) {
      if (auto alert = weakSelf.lock()) alert->onBtnPressed(b);
    };
    m_btnCancel = makeCloseButton(press);
    m_btnOther = makeActionButton(*otherButtonTitle, g + 3, press);
    // This is the card height: a scroll height of 166 gives g 236, and the 3 + 44 added for the
    // action button make K 283.
    K = g + 3 + 44;
  }

  m_viewAlert = std::make_shared<UIView>(
      Rect{std::trunc((w - kWidth) * 0.5), std::trunc((h - K) * 0.5), kWidth, K});
  m_viewAlert->centeredInSuperview = true;
  // A dialog to assistive technology: Return presses its button, Escape its close button.
  accessibilityRole = UIAccessibilityRole::AlertDialog;
  accessibilityLabel = title ? *title : "";
  accessibilityHint = message ? *message : "";
  // Both may be null when no buttons were made.
  accessibilityDefaultButton = m_btnOther;
  accessibilityEscapeButton = m_btnCancel;
  box->setFrame(m_viewAlert->bounds());
  box->fillsSuperview = true;
  m_viewAlert->addSubview(box);
  addSubview(m_viewAlert);
  // followSuperview centred the card exactly; keep the whole-point place of the layout.
  m_viewAlert->setFrame({std::trunc((w - kWidth) * 0.5), std::trunc((h - K) * 0.5), kWidth, K});
  // These are added after the box so they draw above it; parts that were not made are skipped.
  for (auto& part : std::initializer_list<std::shared_ptr<UIView>>{m_labelTitle, m_scrollMessage,
                                                                   m_btnCancel, m_btnOther}) {
    if (part) m_viewAlert->addSubview(part);
  }
  return self;
}

void WYCustomAlertView::show() {
  diag("show Entered");
  if (m_state != State::Built) return;  // a second show would open a second window
  Rect screen = UIApplication::shared().screenBounds();
  window = std::make_shared<UIWindow>(screen);
  window->windowLevel = UIWindow::UIWindowLevelAlert;
  window->setBackgroundColor(Color::clear());
  Rect b = window->bounds();
  Rect f = frame();
  // Centres the alert's own frame in the window; in landscape the swapped cover size makes both
  // offsets nonzero.
  setFrame({(b.width - f.width) / 2, (b.height - f.height) / 2, f.width, f.height});
  window->addSubview(shared_from_this());
  window->makeKeyAndVisible();
  m_state = State::Open;
  animateShow();
}

CAKeyframeAnimation WYCustomAlertView::getPopupShowAnimation() {
  CAKeyframeAnimation a;
  a.keyPath = "transform";
  // Scales from 0.5 to 1.2 to 0.9 to 1.0 over 0.2 s and keeps the final state after the animation
  // ends.
  a.values = {0.5, 1.2, 0.9, 1.0};
  a.keyTimes = {0, 0.5, 0.9, 1.0};
  a.duration = 0.2;
  a.fillForwards = true;
  a.removedOnCompletion = false;
  return a;
}

CAKeyframeAnimation WYCustomAlertView::getPopupHideAnimation() {
  CAKeyframeAnimation a;
  a.keyPath = "transform";
  // Shrinks from full size to half by 0.05 s and to nothing by 0.09 s, then holds that state.
  a.values = {1.0, 0.5, 0};
  a.keyTimes = {0, 0.5, 0.9};
  a.duration = 0.1;
  a.fillForwards = true;
  a.removedOnCompletion = false;
  return a;
}

void WYCustomAlertView::animateShow() {
  if (m_viewAlert) m_viewAlert->addAnimation(getPopupShowAnimation(), "show");
}

void WYCustomAlertView::report(long index) {
  if (delegate) delegate->clickedButtonAtIndex(*this, index);
}

void WYCustomAlertView::onBtnPressed(UIButton& button) {
  // A press while closing (a second tap in the 0.1 s) is not reported twice.
  if (m_state == State::Closing || m_state == State::Closed) return;
  // Holds the alert while the delegate runs, even if the delegate drops its own reference.
  auto keep = shared_from_this();
  // The delegate receives the button's tag minus 1000.
  report(button.tag - 1000);
  animateHide();
}

void WYCustomAlertView::closeView(const Notification&) {
  if (m_state == State::Closing || m_state == State::Closed) return;
  auto keep = shared_from_this();
  // The observer is removed before reporting, so no further close notification reaches this alert.
  NotificationCenter::defaultCenter().removeObserver(this);
  // A close by notification is reported as index 1000.
  report(1000);
  animateHide();
}

void WYCustomAlertView::animateHide() {
  NotificationCenter::defaultCenter().removeObserver(this);
  if (m_state == State::Closing || m_state == State::Closed) return;
  // From here on, presses and notifications return early, and a second animateHide does nothing.
  m_state = State::Closing;
  if (m_viewAlert) m_viewAlert->addAnimation(getPopupHideAnimation(), "hide");
  std::weak_ptr<UIView> weak = weak_from_this();
  // The window holds the alert until then; without a queue it goes at once.
  auto keep = shared_from_this();
  if (MainQueue* queue = UIView::animationQueue()) {
    queue->postAfter(kRemoveDelay,
                     [keep] { std::static_pointer_cast<WYCustomAlertView>(keep)->removeView(); });
  } else {
    removeView();
  }
}

void WYCustomAlertView::removeView() {
  // A second call returns here, so the removal happens only once.
  if (m_state == State::Closed) return;
  m_state = State::Closed;
  auto keep = shared_from_this();
  // Leaves the window first, then hides the window and drops this view's reference to it.
  removeFromSuperview();
  if (window) {
    window->resignAndHide();
    window.reset();
  }
}

}  // namespace corva
