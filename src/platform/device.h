// Facts about the device the app runs on.
#pragma once
#include <string>

#include "platform/geometry.h"

namespace corva {

// Called on the main thread; answers never block.
class Device {
 public:
  virtual ~Device() = default;
  // A fresh 36-character UUID text for this installation's vendor identifier.
  virtual std::string identifierForVendor() = 0;
  // Hardware model identifier ("hw.machine"; on Linux the kernel's machine name).
  virtual std::string machine() = 0;
  virtual std::string systemVersion() = 0;
  // The main screen's bounds in points (portrait unless rotated).
  virtual Rect screenBounds() = 0;
  // 1 portrait, 2 upside down, 3 and 4 the landscape orientations.
  virtual int statusBarOrientation() = 0;
};

}  // namespace corva
