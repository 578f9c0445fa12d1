// Plain geometry and colour types, in points.
#pragma once
#include <cstdint>

namespace corva {

struct Point {
  double x = 0, y = 0;
  // Defaulted equality compares each double exactly, so values reached by different arithmetic may
  // not compare equal.
  bool operator==(const Point&) const = default;
};
struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};
struct Color {
  double r = 0, g = 0, b = 0, a = 0;  // 0..1; a = 0 is clear
  bool operator==(const Color&) const = default;
  static Color white() { return {1, 1, 1, 1}; }
  static Color black() { return {0, 0, 0, 1}; }
  static Color clear() { return {0, 0, 0, 0}; }
  // Channels are 0..255 and alpha 0..1: rgb(255, 128, 0) gives r 1, g about 0.502, b 0, a 1.
  static Color rgb(int r, int g, int b, double a = 1) {
    return {r / 255.0, g / 255.0, b / 255.0, a};
  }
};

}  // namespace corva
