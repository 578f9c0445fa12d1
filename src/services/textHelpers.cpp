/*
 * Small text utilities over the installed services and OpenSSL: a date stamp from the services'
 * clock, marker substitutions, a leading-slash strip, percent encoding and decoding, and an MD5
 * hex digest. The optional variants pass an absent input straight through, and urlDecode answers
 * absent rather than partial text.
 */
#include "services/textHelpers.h"

#include <openssl/evp.h>

#include <cstring>

#include "platform/localTime.h"
#include "platform/log.h"
#include "platform/value.h"
#include "services/serverConnect.h"
#include "services/services.h"

namespace corva {

namespace {

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement is never rescanned; `from` must
  // be non-empty for the loop to advance.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string TextHelpers::getNowDateString() {
  Clock* clock = Services::current().clock;
  // Without an installed clock the system clock is used; Services::current() still aborts when no
  // services exist.
  auto now = clock ? clock->now() : std::chrono::system_clock::now();
  // The calendar year: a week-based year is wrong in the last days of December.
  return localTimeText(now, "%Y%m%d");
}

std::optional<std::string> TextHelpers::convertURL(const std::optional<std::string>& text) {
  diag(">>>>>> %s - %s", "GlobalObject::convertURL", text ? text->c_str() : "(null)");
  if (!text) return std::nullopt;
  std::string result = *text;
  // Order matters: "a$$$b$$c" gives "a&b$$c", then "a&b=c"; the reverse order would turn "$$$"
  // into "=$".
  replaceAll(result, "$$$", "&");
  replaceAll(result, "$$", "=");
  diag(">>>>>> %s -> %s", "GlobalObject::convertURL", result.c_str());
  return result;
}

std::optional<std::string> TextHelpers::removeFirstSlash(const std::optional<std::string>& text) {
  diag(">>>>>> %s - %s", "GlobalObject::removeFirstSlash", text ? text->c_str() : "(null)");
  // Absent, empty or slash-less text comes back unchanged, and only one slash goes: "//a" becomes
  // "/a".
  if (!text || text->empty() || text->front() != '/') return text;
  std::string result = text->substr(1);
  diag(">>>>>> %s -> %s", "GlobalObject::removeFirstSlash", result.c_str());
  return result;
}

std::string TextHelpers::urlEncoding(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // Example: a space (0x20) becomes "%20"; the UTF-8 bytes C3 A9 become "%C3%A9".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::optional<std::string> TextHelpers::urlDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Two characters must follow '%': a trailing "%4" fails. Since '+' is handled in the same
      // pass, "%2B" still yields '+'.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexDigitValue(text[i + 1]), lo = hexDigitValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

std::string TextHelpers::md5(const std::string& text) {
  // Up to the first zero byte, as a C string would be read.
  std::size_t length = std::strlen(text.c_str());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), length, digest, &size, EVP_md5(), nullptr) != 1) {
    diag(">>>>>> %s - the digest failed", "GlobalObject::md5");
    // On failure the answer keeps the digest's 32-character length, all zeros.
    return std::string(32, '0');
  }
  return hexString(digest, size);
}

}  // namespace corva
