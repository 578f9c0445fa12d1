#include "desktop/jwt/cppJwtTokenDecoder.h"

#include <jwt/jwt.hpp>

#include "platform/log.h"

namespace corva {
namespace {

// cpp-jwt refuses an empty key even when it does not verify; this one plays no other part.
constexpr const char* kPlaceholderKey = "unverified";
constexpr size_t kMaxTokenBytes = 64 * 1024;

bool isBase64UrlChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Header and payload non-empty, the signature may be empty; no padding, no other bytes.
bool isCompactToken(const std::string& token) {
  if (token.empty() || token.size() > kMaxTokenBytes) return false;
  int dots = 0;
  size_t segmentLength = 0;
  for (char c : token) {
    if (c == '.') {
      if (dots < 2 && segmentLength == 0) return false;
      if (segmentLength % 4 == 1) return false;
      ++dots;
      segmentLength = 0;
    } else if (isBase64UrlChar(c)) {
      ++segmentLength;
    } else {
      return false;
    }
  }
  return dots == 2 && segmentLength % 4 != 1;
}

}  // namespace

std::optional<nlohmann::json> CppJwtTokenDecoder::claims(const std::string& token) const {
  if (!isCompactToken(token)) return std::nullopt;
  try {
    std::error_code ec;
    jwt::jwt_object object =
        jwt::decode(token, jwt::params::algorithms({"RS256", "ES256", "HS256", "none"}), ec,
                    jwt::params::secret(kPlaceholderKey), jwt::params::verify(false));
    if (ec) {
      diag(">>>>>> %s - %s", "CppJwtTokenDecoder::claims", ec.message().c_str());
      return std::nullopt;
    }
    nlohmann::json payload = object.payload().create_json_obj();
    if (!payload.is_object()) return std::nullopt;
    return payload;
  } catch (const std::exception& e) {
    // A header whose members have the wrong types, a payload that is not an object.
    diag(">>>>>> %s - %s", "CppJwtTokenDecoder::claims", e.what());
    return std::nullopt;
  }
}

}  // namespace corva
