/*
 * Builds a toast view. show lays out a rounded, translucent black box near the window's bottom and
 * adds a centred white label with an untitled button over the whole box. It then attaches the box
 * to the window and queues a timer that hides it. The tap action and the timer hold only weak
 * references, so a toast that has already been freed is left alone. hide cancels a pending timer
 * and detaches the view.
 */
#include "ui/uiToast.h"

#include <algorithm>

namespace corva {

CORVA_DEFINE_CLASS(UIToastView, UIView, "text")

namespace {
constexpr double kBottomCentre = 45;
constexpr double kSideMargin = 20;
constexpr double kHeight = 56;
}  // namespace

std::shared_ptr<UIToastView> UIToastView::show(UIView& window, const std::string& text,
                                               MainQueue& queue, double duration) {
  Rect outer = window.bounds();
  // The width leaves 20 points on each side and is clamped at zero for narrow windows: a 390-wide
  // window gives a 350-wide toast at x 20.
  double width = std::max(0.0, outer.width - 2 * kSideMargin);
  auto toast = std::make_shared<UIToastView>(
      Rect{(outer.width - width) / 2, outer.height - kBottomCentre - kHeight / 2, width, kHeight});
  toast->m_text = text;
  toast->m_queue = &queue;
  toast->setBackgroundColor(Color{0, 0, 0, 0.75});
  // Read out when it appears; it keeps to the bottom edge of a resized window.
  toast->accessibilityRole = UIAccessibilityRole::Alert;
  toast->accessibilityLabel = text;
  toast->autoresizingMask = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleTopMargin;
  toast->setCornerRadius(8);
  // Inset 10 points at each side and 4 at top and bottom.
  auto label = std::make_shared<UILabel>(Rect{10, 4, width - 20, kHeight - 8});
  label->setText(text);
  label->fontSize = 13;
  label->numberOfLines = 0;
  label->textColor = Color::white();
  label->textAlignment = TextAlignment::Center;
  label->autoresizingMask = UIViewAutoresizingFlexibleWidth;
  toast->addSubview(label);
  // A tap anywhere on the toast takes it away.
  auto tapArea = std::make_shared<UIButton>(Rect{0, 0, width, kHeight});
  tapArea->accessibilityLabel = text;
  tapArea->autoresizingMask = UIViewAutoresizingFlexibleWidth;
  std::weak_ptr<UIView> weak = toast;
  tapArea->action = [weak](UIButton&) {
    if (auto t = std::static_pointer_cast<UIToastView>(weak.lock())) t->hide();
  };
  toast->addSubview(tapArea);
  window.addSubview(toast);
  // Seconds become whole milliseconds, truncated: 1.0 gives 1000 and 0.0005 gives 0.
  toast->m_timer =
      queue.postAfter(std::chrono::milliseconds(static_cast<long>(duration * 1000)), [weak] {
        auto t = std::static_pointer_cast<UIToastView>(weak.lock());
        if (!t) return;
        // Cleared first, so hide does not try to cancel the task that is already running.
        t->m_timer = 0;
        t->hide();
      });
  return toast;
}

void UIToastView::hide() {
  // A second call finds no timer and no superview, so it does nothing.
  if (m_timer && m_queue) m_queue->cancel(m_timer);
  m_timer = 0;
  removeFromSuperview();
}

nlohmann::json UIToastView::describe() const {
  auto j = UIView::describe();
  j["text"] = m_text;
  return j;
}

}  // namespace corva
