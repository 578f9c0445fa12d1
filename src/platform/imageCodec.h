// Image decoding and PNG encoding.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "platform/geometry.h"
#include "platform/value.h"

namespace corva {

struct PngImage {
  Bytes png;  // PNG-encoded pixels
  Size size;  // in pixels
};

// Callable from any thread.
class ImageCodec {
 public:
  virtual ~ImageCodec() = default;
  // Decodes any supported format (PNG, JPEG, GIF, WebP, ...) and re-encodes it as PNG.
  // Absent when the bytes are no image, or larger than `maxPixels` pixels.
  virtual std::optional<PngImage> toPng(const Bytes& encoded,
                                        long long maxPixels = 40'000'000) const = 0;
  // Pixel size of an encoded image without decoding all of it; absent when unreadable.
  virtual std::optional<Size> imageSize(const std::string& path) const = 0;
};

// The pixel size a PNG's header claims (its first 24 bytes: signature and IHDR), read without
// decoding; absent when `head` does not begin with a PNG header.
std::optional<Size> pngHeaderSize(const unsigned char* head, size_t size);

}  // namespace corva
