/*
 * Reads a PNG's width and height straight from its first 24 header bytes, without decoding.
 */
#include "platform/imageCodec.h"

#include <algorithm>

namespace corva {

std::optional<Size> pngHeaderSize(const unsigned char* head, size_t size) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static constexpr unsigned char kHeaderChunk[4] = {'I', 'H', 'D', 'R'};
  if (size < 24 || !std::equal(kSignature, kSignature + 8, head) ||
      !std::equal(kHeaderChunk, kHeaderChunk + 4, head + 12)) {
    return std::nullopt;
  }
  // Big-endian fields: width at bytes 16-19, height at 20-23, right after the IHDR type at 12-15.
  auto be32 = [&](size_t at) {
    return (static_cast<unsigned long>(head[at]) << 24) | (head[at + 1] << 16) |
           (head[at + 2] << 8) | head[at + 3];
  };
  return Size{static_cast<double>(be32(16)), static_cast<double>(be32(20))};
}

}  // namespace corva
