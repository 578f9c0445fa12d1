/*
 * Answers device facts from the local system: a random upper-case UUID, the kernel's machine name,
 * and the OS version from os-release or the kernel.
 */
#include "desktop/linuxDevice.h"

#include <glib.h>
#include <sys/utsname.h>

#include <algorithm>
#include <fstream>

#include "desktop/gref.h"

namespace corva {

std::string LinuxDevice::identifierForVendor() {
  // A fresh random UUID is made on each call.
  GCharPtr uuid(g_uuid_string_random());
  std::string text = uuid.get();
  std::transform(text.begin(), text.end(), text.begin(), ::toupper);
  return text;
}

std::string LinuxDevice::machine() {
  utsname name{};
  if (uname(&name) != 0) return "";
  return name.machine;
}

std::string LinuxDevice::systemVersion() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VERSION_ID=", 0) == 0) {
      // 11 is the length of "VERSION_ID="; quotes are then stripped, so VERSION_ID="12" gives 12.
      std::string v = line.substr(11);
      v.erase(std::remove(v.begin(), v.end(), '"'), v.end());
      if (!v.empty()) return v;
    }
  }
  // With no usable VERSION_ID the kernel release is answered, or "" if uname fails.
  utsname name{};
  return uname(&name) == 0 ? name.release : "";
}

}  // namespace corva
