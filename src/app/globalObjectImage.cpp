// A one-colour image, used as a button background.
#include <array>
#include <cmath>

#include "app/globalObject.h"

namespace corva {

namespace {
// Standard CRC-32 with the reflected polynomial 0xEDB88320, as PNG requires over each chunk's type
// and data; the inversions on entry and exit let a running value be passed back in as `crc`.
unsigned long crc32(const unsigned char* data, size_t size, unsigned long crc = 0) {
  crc = ~crc & 0xFFFFFFFFUL;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320UL & (0 - (crc & 1)));
  }
  return ~crc & 0xFFFFFFFFUL;
}

// Writes big-endian, as PNG stores lengths and numbers: 1 becomes 00 00 00 01.
void put32(std::vector<unsigned char>& out, unsigned long v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(v >> shift));
}

void chunk(std::vector<unsigned char>& out, const char* type,
           const std::vector<unsigned char>& body) {
  put32(out, body.size());
  // The length counts only the body, while the CRC covers the type plus the body, so `start` is
  // taken after the length is written.
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  put32(out, crc32(out.data() + start, out.size() - start));
}
}  // namespace

UIImage GlobalObject::imageWithColor(Color color) {
  // Channels are read as 0 to 1 and clamped: 0.5 gives 128, and 1.2 gives 255.
  auto byte = [](double v) {
    return static_cast<unsigned char>(std::lround(std::fmax(0, std::fmin(1, v)) * 255));
  };
  // A 1×1 RGBA PNG; the pixel row is stored uncompressed (one stored deflate block).
  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> ihdr;
  put32(ihdr, 1);
  put32(ihdr, 1);
  // Bit depth 8 and colour type 6 (RGBA), then default compression, default filtering and no
  // interlace.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk(png, "IHDR", ihdr);
  // The leading 0 is the filter type (none) for the single scanline.
  std::array<unsigned char, 5> row = {0, byte(color.r), byte(color.g), byte(color.b),
                                      byte(color.a)};
  // Adler-32 of the uncompressed row, which the zlib stream must end with.
  unsigned long a = 1, b = 0;
  for (unsigned char c : row) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  // The zlib header 78 01 comes first. Then a final stored block of length 5 follows, stored as 05
  // 00, with its one's complement FA FF.
  std::vector<unsigned char> idat = {0x78, 0x01, 0x01, 5, 0, 0xFA, 0xFF};
  idat.insert(idat.end(), row.begin(), row.end());
  put32(idat, (b << 16) | a);
  chunk(png, "IDAT", idat);
  chunk(png, "IEND", {});
  UIImage image;
  image.data = std::move(png);
  image.size = {1, 1};
  return image;
}

}  // namespace corva
