// Text helpers: today's date string, the URL text conversions and the MD5 digest.
#pragma once
#include <optional>
#include <string>

namespace corva {

class TextHelpers {
 public:
  // Today as "yyyyMMdd" (calendar year) on the services' clock, in local time.
  static std::string getNowDateString();
  // "$$$" → "&", then "$$" → "=".
  static std::optional<std::string> convertURL(const std::optional<std::string>& text);
  static std::optional<std::string> removeFirstSlash(const std::optional<std::string>& text);
  // Percent-encodes every UTF-8 byte but ASCII letters, digits and "-._~".
  static std::string urlEncoding(const std::string& text);
  // "+" → " ", then percent escapes decoded; absent on an invalid escape or invalid UTF-8.
  static std::optional<std::string> urlDecode(const std::string& text);
  // MD5 of the text's bytes up to the first zero byte, 32 lower-case hex digits.
  static std::string md5(const std::string& text);
};

}  // namespace corva
