// A toast: a short text at the bottom of the window that goes by itself after a while or when
// tapped.
#pragma once
#include <memory>
#include <string>

#include "platform/mainQueue.h"
#include "ui/uiView.h"

namespace corva {

class UIToastView : public UIView {
 public:
  CORVA_DECLARE_CLASS(UIToastView)
  using UIView::UIView;
  static constexpr double kDefaultDuration = 1.0;
  // Centred, its centre 45 points above `window`'s lower edge; gone after `duration`
  // seconds on `queue`, or when tapped.
  static std::shared_ptr<UIToastView> show(UIView& window, const std::string& text,
                                           MainQueue& queue, double duration = kDefaultDuration);
  const std::string& text() const { return m_text; }
  void hide();
  nlohmann::json describe() const override;

 private:
  std::string m_text;
  MainQueue* m_queue = nullptr;
  MainQueue::TaskId m_timer = 0;
};

}  // namespace corva
