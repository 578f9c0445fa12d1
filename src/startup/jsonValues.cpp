/*
 * Reads integers out of server answers that may send numbers or numeric texts. textIntegerValue
 * parses leading digits with saturation, and jsonIntegerValue chooses by JSON type: signed,
 * unsigned (saturated), float (cut and clamped) or text. clampToInt32 narrows the result, and
 * jsonMember looks a key up only in objects. Callers chain jsonMember, then jsonIntegerValue, then
 * clampToInt32.
 */
#include "startup/jsonValues.h"

#include <cctype>
#include <cmath>
#include <limits>

namespace corva {

// " -12x" skips the blank, notes the sign, reads 12 and stops at 'x', giving -12. "abc" gives 0.
long long textIntegerValue(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  constexpr long long kMax = std::numeric_limits<long long>::max();
  long long n = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    int digit = text[i] - '0';
    // This tests n * 10 + digit > max without computing it. An overflowing negative text returns
    // the long long minimum, so "-9223372036854775808" comes out exact.
    if (n > (kMax - digit) / 10) return negative ? std::numeric_limits<long long>::min() : kMax;
    n = n * 10 + digit;
  }
  return negative ? -n : n;
}

std::optional<long long> jsonIntegerValue(const nlohmann::json& value) {
  // is_number_integer is also true for unsigned values, which are handled below with saturation.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<long long>();
  if (value.is_number_unsigned()) {
    auto u = value.get<unsigned long long>();
    constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    return u > kMax ? std::numeric_limits<long long>::max() : static_cast<long long>(u);
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (std::isnan(d)) return 0;
    // Both bounds lie inside the long long range, so the cast below cannot overflow. Values at or
    // beyond them saturate, and NaN gives 0.
    if (d >= 9.2e18) return std::numeric_limits<long long>::max();
    if (d <= -9.2e18) return std::numeric_limits<long long>::min();
    // Truncates toward zero: 200.9 gives 200 and -1.5 gives -1.
    return static_cast<long long>(d);
  }
  if (value.is_string()) return textIntegerValue(value.get<std::string>());
  return std::nullopt;
}

std::int32_t clampToInt32(long long value) {
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value < std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

const nlohmann::json* jsonMember(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  // The pointer refers into object and stays valid only while object is alive and unchanged.
  return it == object.end() ? nullptr : &*it;
}

}  // namespace corva
