// The identity-token decoder port on cpp-jwt.
#pragma once
#include "platform/signIn.h"

namespace corva {

// Decodes without verifying the signature: only claims are read. The token's own shape is
// checked first (three base64url segments), so the library never sees other bytes.
class CppJwtTokenDecoder : public IdentityTokenDecoder {
 public:
  std::optional<nlohmann::json> claims(const std::string& token) const override;
};

}  // namespace corva
