/*
 * Turns a page's scroll events into scroll-view state and delegate calls. Each report updates the
 * frame height, content size and offset. A movement's first event starts deceleration, and every
 * event re-arms a quiet timer whose firing ends it. A shared alive flag, cleared in the
 * destructor, lets the code after delegate calls and the queued timer tell that the view is gone.
 */
#include "ui/uiScrollView.h"

namespace corva {

CORVA_DEFINE_CLASS(UIScrollView, UIView, "contentSize", "contentOffset", "delegate")

UIScrollView::~UIScrollView() {
  *m_alive = false;
  if (m_quietTask && animationQueue()) animationQueue()->cancel(m_quietTask);
}

void UIScrollView::setContentOffset(Point offset) {
  m_contentOffset = offset;
  changed();
}

void UIScrollView::reportScroll(double offsetY, double visibleHeight, double contentHeight) {
  // Held locally so the flag outlives this call even if a delegate destroys the view; the checks
  // below then return before touching members.
  auto keep = m_alive;
  Rect f = frame();
  // A zero visible height leaves the frame alone; a new height resizes the view, and through
  // setFrame its subviews.
  if (visibleHeight > 0 && visibleHeight != f.height) setFrame({f.x, f.y, f.width, visibleHeight});
  // The width keeps an earlier positive value, otherwise it follows the frame.
  contentSize = {contentSize.width > 0 ? contentSize.width : f.width, contentHeight};
  if (!m_decelerating) {
    m_decelerating = true;
    if (delegate) delegate->scrollViewWillBeginDecelerating(*this);
    if (!*keep) return;
  }
  m_contentOffset = {m_contentOffset.x, offsetY};
  if (delegate) delegate->scrollViewDidScroll(*this);
  if (!*keep) return;
  MainQueue* queue = animationQueue();
  // Without a queue there is no timer, so each event ends its own movement at once.
  if (!queue) {
    endDeceleration();
    return;
  }
  // Each event pushes the end back: the old timer is dropped and a new one is set.
  if (m_quietTask) queue->cancel(m_quietTask);
  std::weak_ptr<bool> alive = m_alive;
  // The weak flag expires with the view, so a timer that escapes cancellation does nothing.
  m_quietTask = queue->postAfter(kQuietTime, [this, alive] {
    if (!alive.lock()) return;
    m_quietTask = 0;
    endDeceleration();
  });
}

void UIScrollView::endDeceleration() {
  m_decelerating = false;
  if (delegate) delegate->scrollViewDidEndDecelerating(*this);
}

nlohmann::json UIScrollView::describe() const {
  auto j = UIView::describe();
  j["contentSize"] = {contentSize.width, contentSize.height};
  j["contentOffset"] = {m_contentOffset.x, m_contentOffset.y};
  return j;
}

}  // namespace corva
