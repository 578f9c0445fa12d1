// GlobalObject's general utilities: the stock alerts, date and URL text helpers, MD5 and the
// one-pixel colour image.
#include <openssl/evp.h>

#include <cmath>
#include <cstring>
#include <ctime>

#include "platform/log.h"
#include "services/globalObject.h"
#include "services/serverConnect.h"
#include "services/services.h"
#include "ui/uiAlertView.h"

namespace corva {

namespace {

void showStockAlert(const std::string& title, const std::string& message,
                    UIAlertViewDelegate* delegate, long tag, const char* cancel,
                    std::vector<std::string> others) {
  // The tag is set after construction and before show().
  auto alert = std::make_shared<UIAlertView>(title, message, delegate, cancel, std::move(others));
  alert->tag = tag;
  alert->show();
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // Searching resumes past the inserted text, so the replacement is not scanned again; e.g.
  // replacing "$$" with "=" in "$$$$" gives "==".
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Returns -1 for a non-hex character, which makes urlDecode reject the text.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A bitwise CRC, one byte at a time; `crc` lets more data continue a previous result, with 0 to
// start.
std::uint32_t crc32(const unsigned char* data, std::size_t size, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void appendBigEndian(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(value >> shift));
}

// A chunk is its length, its type, its data and a CRC over type plus data; the length counts the
// data only.
void appendChunk(Bytes& png, const char* type, const Bytes& data) {
  appendBigEndian(png, static_cast<std::uint32_t>(data.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  png.insert(png.end(), typed.begin(), typed.end());
  appendBigEndian(png, crc32(typed.data(), typed.size()));
}

unsigned char channel(double value) {
  // Clamps to 0..255; e.g. 0.5 gives lround(127.5), which is 128.
  if (!(value > 0)) return 0;  // NaN too
  if (value >= 1) return 255;
  return static_cast<unsigned char>(std::lround(value * 255));
}

}  // namespace

void GlobalObject::showAlertViewOkTitle(const std::string& title, const std::string& message,
                                        UIAlertViewDelegate* delegate, long tag) {
  // One cancel button with this label and no other buttons.
  showStockAlert(title, message, delegate, tag, "확인", {});
}

void GlobalObject::showAlertViewCloseTitle(const std::string& title, const std::string& message,
                                           UIAlertViewDelegate* delegate, long tag) {
  showStockAlert(title, message, delegate, tag, "닫기", {});
}

void GlobalObject::showAlertViewOkCancelTitle(const std::string& title, const std::string& message,
                                              UIAlertViewDelegate* delegate, long tag) {
  // Two buttons: the cancel button and one other.
  showStockAlert(title, message, delegate, tag, "확인", {"취소"});
}

std::string GlobalObject::getNowDateString() {
  Clock* clock = Services::current().clock;
  // The services' clock is used when present, so a test clock changes the date; otherwise the
  // system clock is used.
  auto now = clock ? clock->now() : std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // Converts to the local time zone with POSIX localtime_r.
  localtime_r(&seconds, &local);
  char text[16];
  // The calendar year: a week-based year is wrong in the last days of December.
  std::strftime(text, sizeof text, "%Y%m%d", &local);
  // "%Y%m%d" gives eight digits for four-digit years, well within the 16-byte buffer.
  return text;
}

std::optional<std::string> GlobalObject::convertURL(const std::optional<std::string>& text) {
  diag(">>>>>> %s - %s", "GlobalObject::convertURL", text ? text->c_str() : "(null)");
  if (!text) return std::nullopt;
  std::string result = *text;
  // Order matters: "$$$" must go first, or "$$" would take part of it; e.g. "a$$1$$$b$$2" becomes
  // "a=1&b=2".
  replaceAll(result, "$$$", "&");
  replaceAll(result, "$$", "=");
  diag(">>>>>> %s -> %s", "GlobalObject::convertURL", result.c_str());
  return result;
}

std::optional<std::string> GlobalObject::removeFirstSlash(const std::optional<std::string>& text) {
  diag(">>>>>> %s - %s", "GlobalObject::removeFirstSlash", text ? text->c_str() : "(null)");
  // An absent or empty text, or one not starting with '/', comes back unchanged; only one slash
  // goes, so "//a" gives "/a".
  if (!text || text->empty() || text->front() != '/') return text;
  std::string result = text->substr(1);
  diag(">>>>>> %s -> %s", "GlobalObject::removeFirstSlash", result.c_str());
  return result;
}

std::string GlobalObject::urlEncoding(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    // Unreserved characters pass through; every other byte, space included, becomes %XX in upper
    // case; e.g. "a b" gives "a%20b".
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::optional<std::string> GlobalObject::urlDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // '+' decodes to a space, as in form encoding, though urlEncoding never writes '+'.
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // A '%' needs two characters after it; e.g. "%4" or a trailing "%" gives absent.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexDigit(text[i + 1]), lo = hexDigit(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  // Decoded bytes that are not valid UTF-8 give absent; e.g. "%FF" alone.
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

std::string GlobalObject::md5(const std::string& text) {
  // Up to the first zero byte, as a C string would be read.
  std::size_t length = std::strlen(text.c_str());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // An empty text hashes zero bytes.
  if (EVP_Digest(text.data(), length, digest, &size, EVP_md5(), nullptr) != 1) {
    diag(">>>>>> %s - the digest failed", "GlobalObject::md5");
    // On a digest failure, 32 '0' characters are returned, the same length as a hex MD5.
    return std::string(32, '0');
  }
  return hexString(digest, size);
}

UIImage GlobalObject::imageWithColor(Color color) {
  // One RGBA pixel in a stored (uncompressed) deflate block: no image library needed.
  const unsigned char pixel[5] = {0, channel(color.r), channel(color.g), channel(color.b),
                                  channel(color.a)};
  // Adler-32 over the five pixel bytes, which the zlib stream ends with.
  std::uint32_t a = 1, b = 0;  // Adler-32
  for (unsigned char byte : pixel) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  // The prefix bytes are fixed for this one payload; the five pixel bytes and the big-endian
  // checksum follow them.
  Bytes idat = {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF};
  idat.insert(idat.end(), pixel, pixel + 5);
  appendBigEndian(idat, (b << 16) | a);

  // The standard PNG signature comes first.
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  // Width 1, then height 1, both big-endian.
  appendBigEndian(ihdr, 1);
  appendBigEndian(ihdr, 1);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter, no interlace
  appendChunk(png, "IHDR", ihdr);
  appendChunk(png, "IDAT", idat);
  // An IEND chunk with empty data ends the file.
  appendChunk(png, "IEND", {});

  UIImage image;
  image.data = std::move(png);
  // The size is set directly, since the bytes always hold a 1x1 image.
  image.size = {1, 1};
  return image;
}

}  // namespace corva
