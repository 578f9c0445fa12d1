// An image codec for unit tests. Its "images" are short texts "IMG:<format>:<W>x<H>"; their
// PNG form is "PNG:<W>x<H>", which it reads back too. Anything else is no image.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/imageCodec.h"

namespace corva::test {

class FakeImageCodec : public ImageCodec {
 public:
  static Bytes image(const std::string& format, int width, int height);
  static Bytes png(int width, int height);
  static std::string text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

  std::optional<PngImage> toPng(const Bytes& encoded, long long maxPixels) const override;
  std::optional<Size> imageSize(const std::string& path) const override;

  // The pixel limits that toPng() was given, in order.
  std::vector<long long> limits() const;

 private:
  mutable std::mutex m_lock;
  mutable std::vector<long long> m_limits;
};

}  // namespace corva::test
