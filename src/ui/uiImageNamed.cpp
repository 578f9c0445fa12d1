/*
 * Finds packaged image names as PNG files in one resource folder and reads only the 24-byte file
 * header to learn each image's pixel size.
 */
#include "ui/uiImageNamed.h"

#include <fstream>
#include <set>

#include "platform/imageCodec.h"
#include "platform/log.h"

namespace corva {

namespace {
std::string& resourceDirectory() {
  static std::string dir;
  return dir;
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

void setImageResourceDirectory(std::string directory) {
  resourceDirectory() = std::move(directory);
}

std::optional<Size> pngPixelSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[24];
  // A file shorter than the header counts as no PNG.
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
  return pngHeaderSize(head, sizeof head);
}

UIImage imageNamed(const std::string& name) {
  UIImage image;
  image.name = name;
  // Only plain file names: a name never leaves the resource folder.
  bool plain = !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
  if (plain && !resourceDirectory().empty()) {
    std::string base = endsWith(name, ".png") ? name.substr(0, name.size() - 4) : name;
    // The sharper version first; the renderer scales it into the view's frame.
    for (auto [suffix, scale] : {std::pair<const char*, double>{"@2x.png", 2}, {".png", 1}}) {
      std::string path = resourceDirectory() + "/" + base + suffix;
      if (auto pixels = pngPixelSize(path)) {
        image.path = path;
        // A 200 by 100 pixel @2x file gives an image of 100 by 50 points.
        image.size = {pixels->width / scale, pixels->height / scale};
        return image;
      }
    }
  }
  // The set of names already reported lasts for the whole process, so each missing name is logged
  // only once.
  static std::set<std::string> logged;
  if (logged.insert(name).second)
    diag(">>>>>> imageNamed - no packaged image \"%s\"", name.c_str());
  image.missing = true;
  return image;
}

}  // namespace corva
