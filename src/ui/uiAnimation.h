// Animations of the view layer. The model value of a property changes at once; the animation
// says how the change is presented over time, so the renderer can play it and tests can ask
// where a view stands at any moment of the virtual clock.
#pragma once
#include <string>
#include <vector>

#include "platform/geometry.h"

namespace corva {

enum class UIViewAnimationCurve { EaseInOut, EaseIn, EaseOut, Linear };

// Progress of a timing curve (a cubic Bézier, as the platform defines them) at the linear time
// fraction `t` in 0..1.
double timingCurveProgress(UIViewAnimationCurve curve, double t);

// A change of a view's frame over time.
struct UIViewFrameAnimation {
  Rect from, to;
  double begin = 0;  // seconds on the animation clock
  double duration = 0;
  UIViewAnimationCurve curve = UIViewAnimationCurve::EaseInOut;
  Rect frameAt(double now) const;
  bool finishedAt(double now) const { return now >= begin + duration; }
};

// A key-frame animation of the view's uniform scale ("transform"), linear between key frames.
struct CAKeyframeAnimation {
  std::string keyPath = "transform";
  std::vector<double> values;    // uniform scales
  std::vector<double> keyTimes;  // 0..1, one per value
  double duration = 0;
  bool fillForwards = true;          // keeps the last value after the end
  bool removedOnCompletion = false;  // stays attached after the end
  double beginTime = 0;              // set when attached

  // The scale at `progress` (0..1) through the key frames.
  double valueAt(double progress) const;
  // The scale at `now`, or absent when the animation does not apply at that time.
  bool scaleAt(double now, double* scale) const;
  bool finishedAt(double now) const { return now >= beginTime + duration; }
};

}  // namespace corva
