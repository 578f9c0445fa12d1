/*
 * Sorts the alert texts the site sends into login hand-offs, push switches or ordinary alerts. It
 * also turns login members into the text the app stores and repairs invalid UTF-8 for display. The
 * login marker is checked before the push marker, so a text holding both counts as a login. The
 * login payload is everything after the single separator, parsed without exceptions.
 */
#include "web/dialogBridge.h"

#include <charconv>
#include <cmath>

namespace corva {
namespace {

constexpr const char* kLoginName = "getUserInfoForIPPromotion";
constexpr const char* kLoginSeparator = "getUserInfoForIPPromotion:";

// Matches do not overlap because the search resumes past each one; for example "aa" occurs once in
// "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size())) {
    ++n;
  }
  return n;
}

// For example, 42.0 gives "42" and 2.5 gives "2.5" through to_chars' shortest form. The 1e15 bound
// keeps the cast within long long.
std::string numberText(double value) {
  // Whole numbers read as integers, as the site's member numbers are.
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, result.ptr);
}

// Length of the UTF-8 sequence at `i`, or 0 when it is not one.
size_t sequenceLength(const std::string& s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  // ASCII bytes stand alone. Lead bytes and allowed second-byte ranges follow UTF-8's well-formed
  // table, so overlong, surrogate and out-of-range forms give 0.
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // The length is checked before any continuation byte is read; a lone C3 at the end gives 0,
  // while C3 A9 gives 2.
  if (i + len > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return len;
}

}  // namespace

DialogMessage readDialogMessage(const std::string& text) {
  DialogMessage message;
  if (text.find(kLoginName) != std::string::npos) {
    const std::string separator = kLoginSeparator;
    size_t at = text.find(separator);
    // Exactly two pieces around the separator, or nothing is handed over.
    if (occurrences(text, separator) != 1) {
      message.kind = DialogMessageKind::LoginIgnored;
      return message;
    }
    message.kind = DialogMessageKind::Login;
    // Malformed JSON or trailing text gives a discarded value, which is not an object, so the kind
    // stays Login with `login` absent.
    auto parsed = nlohmann::json::parse(text.begin() + static_cast<long>(at + separator.size()),
                                        text.end(), nullptr, /*allow_exceptions=*/false);
    // Valid JSON that is not an object counts as a payload that does not parse.
    if (parsed.is_object()) message.login = std::move(parsed);
    return message;
  }
  if (text.find("pushpia.Push") != std::string::npos) {
    // Any push text that lacks the exact "Ok" form turns push off.
    message.kind = text.find("pushpia.PushOk") != std::string::npos ? DialogMessageKind::PushOn
                                                                    : DialogMessageKind::PushOff;
    return message;
  }
  // A text with neither marker stays Ordinary.
  return message;
}

std::string loginText(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return "(null)";
  auto it = object.find(key);
  if (it == object.end()) return "(null)";
  const nlohmann::json& value = *it;
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return value.get<std::string>();
    case nlohmann::json::value_t::number_integer:
      return std::to_string(value.get<long long>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(value.get<unsigned long long>());
    case nlohmann::json::value_t::number_float:
      return numberText(value.get<double>());
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "1" : "0";
    default:
      return "(null)";
  }
}

LoginFields loginFieldsOf(const std::optional<nlohmann::json>& login) {
  LoginFields fields;
  // An absent login keeps all three "(null)" defaults.
  if (!login) return fields;
  fields.userName = loginText(*login, "userName");
  fields.userId = loginText(*login, "userId");
  fields.memberId = loginText(*login, "memberId");
  return fields;
}

std::string displayableText(const std::string& text) {
  std::string out;
  // The output can still grow, since each bad byte becomes three bytes.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t len = sequenceLength(text, i);
    // A bad byte is replaced on its own and scanning resumes at the next byte. For example, E2 82
    // 'A' gives two replacement characters followed by "A".
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
  return out;
}

}  // namespace corva
