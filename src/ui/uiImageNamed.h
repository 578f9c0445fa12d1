// Packaged images by name, as the platform's imageNamed: finds "name", "name.png" and their
// "@2x" versions in the resource folder; the size is in points.
#pragma once
#include <string>

#include "ui/uiView.h"

namespace corva {

// Where packaged images are looked up; set at start (the bundle's resource folder).
void setImageResourceDirectory(std::string directory);
// The image, or a placeholder marked `missing` (logged once per name) when it is not packaged.
UIImage imageNamed(const std::string& name);
// The pixel size of a PNG file from its header; absent when it is no PNG.
std::optional<Size> pngPixelSize(const std::string& path);

}  // namespace corva
