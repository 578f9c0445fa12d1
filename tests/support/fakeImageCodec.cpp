/*
 * Provides a fake image codec whose images are short texts instead of real pixel data. The static
 * helpers build the encoded texts. toPng() and imageSize() both read a size back through sizeOf(),
 * which also accepts a real PNG signature and header in front of the text. toPng() records each
 * pixel limit it is given, under a lock, so tests can read the limits back later through limits().
 */
#include "support/fakeImageCodec.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace corva::test {
namespace {

std::optional<Size> parseSize(const std::string& text, const std::string& prefix) {
  // Starts-with check: rfind at position 0 only matches the prefix at the very start.
  if (text.rfind(prefix, 0) != 0) return std::nullopt;
  int w = 0, h = 0;
  char tail = 0;
  // sscanf returns 3 when anything follows the size, so "PNG:40x30" is accepted but "PNG:40x30 "
  // is rejected.
  if (std::sscanf(text.c_str() + prefix.size(), "%dx%d%c", &w, &h, &tail) != 2) return std::nullopt;
  if (w <= 0 || h <= 0) return std::nullopt;
  return Size{double(w), double(h)};
}

std::optional<Size> sizeOf(std::string text) {
  // A fake PNG may carry a real signature and header in front, to pass as one.
  const std::string signature("\x89PNG\r\n\x1a\n", 8);
  // The signature (8 bytes), the chunk length and the IHDR chunk type end at byte 16, and its
  // width and height end at byte 24. Only that part is dropped, and the text behind it must still
  // name the size.
  if (text.rfind(signature, 0) == 0 && text.size() >= 24 && text.compare(12, 4, "IHDR") == 0) {
    text.erase(0, 24);
  }
  if (auto s = parseSize(text, "PNG:")) return s;
  for (const char* format : {"IMG:png:", "IMG:jpeg:", "IMG:gif:", "IMG:webp:"}) {
    if (auto s = parseSize(text, format)) return s;
  }
  return std::nullopt;
}

}  // namespace

Bytes FakeImageCodec::image(const std::string& format, int width, int height) {
  std::string t = "IMG:" + format + ":" + std::to_string(width) + "x" + std::to_string(height);
  return {t.begin(), t.end()};
}

Bytes FakeImageCodec::png(int width, int height) {
  std::string t = "PNG:" + std::to_string(width) + "x" + std::to_string(height);
  return {t.begin(), t.end()};
}

std::optional<PngImage> FakeImageCodec::toPng(const Bytes& encoded, long long maxPixels) const {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_limits.push_back(maxPixels);
  }
  auto size = sizeOf(text(encoded));
  // A decoded image larger than the limit counts as no image, e.g. 100x100 is 10000 pixels, so it
  // is rejected with maxPixels 9999.
  if (!size || size->width * size->height > double(maxPixels)) return std::nullopt;
  return PngImage{png(int(size->width), int(size->height)), *size};
}

std::optional<Size> FakeImageCodec::imageSize(const std::string& path) const {
  // A missing or unreadable file gives nullopt, the same as a file that is not a fake image.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return sizeOf(content);
}

std::vector<long long> FakeImageCodec::limits() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_limits;
}

}  // namespace corva::test
