/*
 * Builds the stock alerts through one helper that differs only in button titles, and encodes a
 * solid colour as a one-pixel PNG by hand: the pixel row goes into a zlib stream with one stored
 * block and an Adler-32 checksum, then is framed by IHDR, IDAT and IEND chunks, each with its
 * length and CRC-32.
 */
#include "services/viewHelpers.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/value.h"
#include "ui/uiAlertView.h"

namespace corva {

namespace {

void showStockAlert(const std::string& title, const std::string& message,
                    UIAlertViewDelegate* delegate, long tag, const char* cancel,
                    std::vector<std::string> others) {
  auto alert = std::make_shared<UIAlertView>(title, message, delegate, cancel, std::move(others));
  alert->tag = tag;
  alert->show();
}

std::uint32_t crc32(const unsigned char* data, std::size_t size, std::uint32_t crc = 0) {
  // Starting from 0 the register is all ones, and the result is inverted again, as PNG's CRC-32
  // requires.
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the reflected
    // polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void appendBigEndian(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(value >> shift));
}

void appendChunk(Bytes& png, const char* type, const Bytes& data) {
  appendBigEndian(png, static_cast<std::uint32_t>(data.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  png.insert(png.end(), typed.begin(), typed.end());
  // The CRC covers the type and data but not the length field.
  appendBigEndian(png, crc32(typed.data(), typed.size()));
}

unsigned char channel(double value) {
  // Clamps to 0…255; example: 0.5 gives lround(127.5) = 128.
  if (!(value > 0)) return 0;  // NaN too
  if (value >= 1) return 255;
  return static_cast<unsigned char>(std::lround(value * 255));
}

}  // namespace

void ViewHelpers::showAlertViewOkTitle(const std::string& title, const std::string& message,
                                       UIAlertViewDelegate* delegate, long tag) {
  showStockAlert(title, message, delegate, tag, "확인", {});
}

void ViewHelpers::showAlertViewCloseTitle(const std::string& title, const std::string& message,
                                          UIAlertViewDelegate* delegate, long tag) {
  showStockAlert(title, message, delegate, tag, "닫기", {});
}

void ViewHelpers::showAlertViewOkCancelTitle(const std::string& title, const std::string& message,
                                             UIAlertViewDelegate* delegate, long tag) {
  showStockAlert(title, message, delegate, tag, "확인", {"취소"});
}

UIImage ViewHelpers::imageWithColor(Color color) {
  // One RGBA pixel in a stored (uncompressed) deflate block: no image library needed.
  const unsigned char pixel[5] = {0, channel(color.r), channel(color.g), channel(color.b),
                                  channel(color.a)};
  // The leading zero in pixel is the row's filter byte. Adler-32 runs over those five raw bytes:
  // for an all-zero pixel a stays 1 and b reaches 5, giving 0x00050001.
  std::uint32_t a = 1, b = 0;  // Adler-32
  for (unsigned char byte : pixel) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  // These header bytes are fixed for a five-byte stored block, so the pixel row must stay five
  // bytes long.
  Bytes idat = {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF};
  idat.insert(idat.end(), pixel, pixel + 5);
  appendBigEndian(idat, (b << 16) | a);

  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  appendBigEndian(ihdr, 1);
  appendBigEndian(ihdr, 1);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter, no interlace
  appendChunk(png, "IHDR", ihdr);
  appendChunk(png, "IDAT", idat);
  appendChunk(png, "IEND", {});

  UIImage image;
  image.data = std::move(png);
  image.size = {1, 1};
  return image;
}

}  // namespace corva
