#include "support/fakes.h"
#include "ui/notificationCenter.h"
#include "ui/uiScrollView.h"

namespace corva {
namespace {

using namespace std::chrono_literals;

class UIAnimationTest : public test::AppTest {};

TEST(TimingCurveTest, EndsAndMiddles) {
  struct Case {
    UIViewAnimationCurve curve;
    double t, expected;
  } cases[] = {
      {UIViewAnimationCurve::Linear, 0.5, 0.5},    {UIViewAnimationCurve::EaseInOut, 0, 0},
      {UIViewAnimationCurve::EaseInOut, 1, 1},     {UIViewAnimationCurve::EaseInOut, 0.5, 0.5},
      {UIViewAnimationCurve::EaseIn, 0.5, 0.3153}, {UIViewAnimationCurve::EaseOut, 0.5, 0.6847},
      {UIViewAnimationCurve::Linear, -1, 0},       {UIViewAnimationCurve::Linear, 2, 1},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(timingCurveProgress(c.curve, c.t), c.expected, 0.001)
        << static_cast<int>(c.curve) << " at " << c.t;
  }
  // Ease-in-out starts slower than linear.
  EXPECT_LT(timingCurveProgress(UIViewAnimationCurve::EaseInOut, 0.2), 0.2);
}

TEST_F(UIAnimationTest, FrameIsPresentedAlongTheCurveOnTheVirtualClock) {
  auto view = std::make_shared<UIView>(Rect{0, 0, 100, 100});
  bool done = false;
  UIView::animateWithDuration(
      1.0, UIViewAnimationCurve::Linear,
      [&] {
        view->setFrame({0, 200, 100, 100});
      },
      [&](bool finished) { done = finished; });
  EXPECT_EQ(view->frame().y, 200);  // the model value at once
  EXPECT_EQ(view->presentationFrame().y, 0);
  EXPECT_TRUE(view->isAnimating());
  queue.advance(500ms);
  EXPECT_DOUBLE_EQ(view->presentationFrame().y, 100);
  EXPECT_FALSE(done);
  queue.advance(500ms);
  EXPECT_TRUE(done);
  EXPECT_EQ(view->presentationFrame().y, 200);
  EXPECT_FALSE(view->isAnimating());
}

TEST_F(UIAnimationTest, ANewAnimationStartsWherePresentedAndAChangeOutsideStopsIt) {
  auto view = std::make_shared<UIView>(Rect{0, 0, 10, 10});
  UIView::animateWithDuration(1.0, UIViewAnimationCurve::Linear, [&] {
    view->setFrame({0, 100, 10, 10});
  });
  queue.advance(500ms);
  UIView::animateWithDuration(1.0, UIViewAnimationCurve::Linear, [&] {
    view->setFrame({0, 0, 10, 10});
  });
  EXPECT_DOUBLE_EQ(view->presentationFrame().y, 50);
  queue.advance(500ms);
  EXPECT_DOUBLE_EQ(view->presentationFrame().y, 25);
  view->setFrame({0, 7, 10, 10});
  EXPECT_EQ(view->presentationFrame().y, 7);
  EXPECT_FALSE(view->isAnimating());
}

TEST_F(UIAnimationTest, KeyframeScaleHoldsItsLastValue) {
  auto view = std::make_shared<UIView>(Rect{0, 0, 10, 10});
  CAKeyframeAnimation a;
  a.values = {0.5, 1.2, 0.9, 1.0};
  a.keyTimes = {0, 0.5, 0.9, 1.0};
  a.duration = 0.2;
  view->addAnimation(a, "show");
  EXPECT_DOUBLE_EQ(view->presentationScale(), 0.5);
  queue.advance(50ms);
  EXPECT_NEAR(view->presentationScale(), 0.85, 1e-9);
  queue.advance(50ms);
  EXPECT_NEAR(view->presentationScale(), 1.2, 1e-9);
  queue.advance(500ms);
  EXPECT_DOUBLE_EQ(view->presentationScale(), 1.0);
  EXPECT_NE(view->animationForKey("show"), nullptr);
  EXPECT_FALSE(view->isAnimating());
  // Key times that stop before 1 hold the last value from there.
  CAKeyframeAnimation hide;
  hide.values = {1.0, 0.5, 0};
  hide.keyTimes = {0, 0.5, 0.9};
  EXPECT_DOUBLE_EQ(hide.valueAt(0.95), 0);
  EXPECT_DOUBLE_EQ(hide.valueAt(0.25), 0.75);
  EXPECT_DOUBLE_EQ(CAKeyframeAnimation{}.valueAt(0.5), 1);  // no values: identity
}

TEST_F(UIAnimationTest, NotificationsReachLiveOwnersOnly) {
  auto& center = NotificationCenter::defaultCenter();
  NotificationCenter::reset();
  int first = 0, second = 0;
  auto a = std::make_shared<int>(1);
  auto b = std::make_shared<int>(2);
  center.addObserver(a, "n", [&](const Notification&) { ++first; });
  center.addObserver(b, "n", [&](const Notification&) {
    ++second;
    center.removeObserver(b.get());  // removing itself while called
  });
  center.addObserver(b, "other", [&](const Notification&) { ADD_FAILURE(); });
  center.postNotificationName("n");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  center.postNotificationName("n");
  EXPECT_EQ(second, 1);
  a.reset();  // the owner goes: its observer with it
  center.postNotificationName("n");
  EXPECT_EQ(first, 2);
  EXPECT_EQ(center.observerCount("n"), 0u);
  center.postNotificationName("nobody listens");
  NotificationCenter::reset();
}

struct RecordingScrollDelegate : UIScrollViewDelegate {
  std::vector<std::string> calls;
  void scrollViewWillBeginDecelerating(UIScrollView& s) override {
    calls.push_back("begin@" + std::to_string(static_cast<int>(s.contentOffset().y)));
  }
  void scrollViewDidScroll(UIScrollView& s) override {
    calls.push_back("scroll@" + std::to_string(static_cast<int>(s.contentOffset().y)));
  }
  void scrollViewDidEndDecelerating(UIScrollView& s) override {
    calls.push_back("end@" + std::to_string(static_cast<int>(s.contentOffset().y)));
  }
};

TEST_F(UIAnimationTest, ScrollEventsMakeMovementsWithABeginAndAnEnd) {
  auto scroll = std::make_shared<UIScrollView>(Rect{0, 0, 375, 667});
  RecordingScrollDelegate d;
  scroll->delegate = &d;
  scroll->reportScroll(100, 667, 3000);
  queue.advance(50ms);
  scroll->reportScroll(200, 667, 3000);
  queue.advance(149ms);
  EXPECT_TRUE(scroll->isDecelerating());
  queue.advance(1ms);
  scroll->reportScroll(150, 600, 3100);
  queue.advance(200ms);
  EXPECT_EQ(d.calls, (std::vector<std::string>{"begin@0", "scroll@100", "scroll@200", "end@200",
                                               "begin@200", "scroll@150", "end@150"}));
  EXPECT_EQ(scroll->frame().height, 600);
  EXPECT_EQ(scroll->contentSize.height, 3100);
}

}  // namespace
}  // namespace corva
