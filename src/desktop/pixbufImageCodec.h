// ImageCodec on gdk-pixbuf: decodes what its loaders know (PNG, JPEG, GIF, WebP when installed)
// and encodes PNG.
#pragma once
#include "platform/imageCodec.h"

namespace corva {

// Stateless; callable from any thread.
class PixbufImageCodec : public ImageCodec {
 public:
  // Same default limit as the port.
  std::optional<PngImage> toPng(const Bytes& encoded,
                                long long maxPixels = 40'000'000) const override;
  std::optional<Size> imageSize(const std::string& path) const override;
};

}  // namespace corva
