/*
 * Evaluates animations at a given time. Timing curves are cubic Béziers, solved for the time
 * fraction by bisection. Frame animations interpolate each rectangle field along the curve, and
 * scale key frames interpolate linearly between neighbouring key times.
 */
#include "ui/uiAnimation.h"

#include <algorithm>
#include <cmath>

namespace corva {

namespace {
// x or y of a cubic Bézier from (0,0) to (1,1) with control points p1 and p2.
double bezier(double p1, double p2, double s) {
  double u = 1 - s;
  return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
}

double solveBezier(double x1, double y1, double x2, double y2, double x) {
  // Bisection on the monotonic x(s); 40 steps are below any visible difference.
  double lo = 0, hi = 1;
  for (int i = 0; i < 40; ++i) {
    double mid = (lo + hi) / 2;
    if (bezier(x1, x2, mid) < x)
      lo = mid;
    else
      hi = mid;
  }
  return bezier(y1, y2, (lo + hi) / 2);
}

double lerp(double a, double b, double p) { return a + (b - a) * p; }
}  // namespace

double timingCurveProgress(UIViewAnimationCurve curve, double t) {
  t = std::clamp(t, 0.0, 1.0);
  switch (curve) {
    case UIViewAnimationCurve::Linear:
      return t;
    case UIViewAnimationCurve::EaseIn:
      return solveBezier(0.42, 0, 1, 1, t);
    case UIViewAnimationCurve::EaseOut:
      return solveBezier(0, 0, 0.58, 1, t);
    case UIViewAnimationCurve::EaseInOut:
      break;
  }
  return solveBezier(0.42, 0, 0.58, 1, t);
}

Rect UIViewFrameAnimation::frameAt(double now) const {
  if (duration <= 0 || now >= begin + duration) return to;
  if (now <= begin) return from;
  // For example, x going from 0 to 100 over 2 seconds from begin = 1 on the linear curve gives x =
  // 50 at now = 2; a duration of zero or less jumps straight to the end value.
  double p = timingCurveProgress(curve, (now - begin) / duration);
  return {lerp(from.x, to.x, p), lerp(from.y, to.y, p), lerp(from.width, to.width, p),
          lerp(from.height, to.height, p)};
}

double CAKeyframeAnimation::valueAt(double progress) const {
  if (values.empty()) return 1;
  progress = std::clamp(progress, 0.0, 1.0);
  // Only pairs of a value and a key time count; with no key times at all the last value holds.
  size_t n = std::min(values.size(), keyTimes.size());
  if (n == 0) return values.back();
  if (progress <= keyTimes[0]) return values[0];
  for (size_t i = 1; i < n; ++i) {
    if (progress <= keyTimes[i]) {
      double span = keyTimes[i] - keyTimes[i - 1];
      // Two equal key times make a jump, so the later value applies at once. With values 1, 1.2, 1
      // at times 0, 0.5, 1, progress 0.25 gives 1.1.
      double p = span > 0 ? (progress - keyTimes[i - 1]) / span : 1;
      return lerp(values[i - 1], values[i], p);
    }
  }
  // After the last key time the last value holds.
  return values[n - 1];
}

bool CAKeyframeAnimation::scaleAt(double now, double* scale) const {
  if (now < beginTime) return false;
  if (finishedAt(now)) {
    if (!fillForwards) return false;
    *scale = valueAt(1);
    return true;
  }
  *scale = valueAt(duration > 0 ? (now - beginTime) / duration : 1);
  return true;
}

}  // namespace corva
