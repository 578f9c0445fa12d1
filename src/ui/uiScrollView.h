// A scroll view: content larger than the view, moved by the content offset. The web view has
// one too, fed by the page's scroll events; deceleration is derived from their rhythm.
#pragma once
#include "ui/uiView.h"

namespace corva {

class UIScrollView;

class UIScrollViewDelegate {
 public:
  virtual ~UIScrollViewDelegate() = default;
  virtual void scrollViewWillBeginDecelerating(UIScrollView& scrollView) { (void)scrollView; }
  virtual void scrollViewDidScroll(UIScrollView& scrollView) { (void)scrollView; }
  virtual void scrollViewDidEndDecelerating(UIScrollView& scrollView) { (void)scrollView; }
};

class UIScrollView : public UIView {
 public:
  CORVA_DECLARE_CLASS(UIScrollView)
  using UIView::UIView;
  ~UIScrollView() override;

  Size contentSize;
  Point contentOffset() const { return m_contentOffset; }
  void setContentOffset(Point offset);
  UIScrollViewDelegate* delegate = nullptr;  // not owned

  // One scroll event of the content that this view stands for (a page): its vertical offset,
  // the visible height and the content height. Events less than kQuietTime apart make one
  // movement; a movement's first event starts the deceleration (from where the content
  // rested), every event is a scroll step, and the deceleration ends kQuietTime after the
  // last event.
  void reportScroll(double offsetY, double visibleHeight, double contentHeight);
  static constexpr Duration kQuietTime{150};
  bool isDecelerating() const { return m_decelerating; }

  nlohmann::json describe() const override;

 private:
  void endDeceleration();
  Point m_contentOffset;
  bool m_decelerating = false;
  MainQueue::TaskId m_quietTask = 0;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace corva
