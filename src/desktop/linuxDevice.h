// The device facts on Linux: the kernel's machine name, the OS version, the window as screen.
#pragma once
#include "platform/device.h"

namespace corva {

class LinuxDevice : public Device {
 public:
  explicit LinuxDevice(Size screen) : m_screen(screen) {}
  std::string identifierForVendor() override;
  std::string machine() override;
  std::string systemVersion() override;
  Rect screenBounds() override { return {0, 0, m_screen.width, m_screen.height}; }
  int statusBarOrientation() override { return m_screen.width > m_screen.height ? 3 : 1; }
  // The window was resized: it is the screen.
  void setScreen(Size screen) { m_screen = screen; }
  Size screen() const { return m_screen; }

 private:
  Size m_screen;
};

}  // namespace corva
