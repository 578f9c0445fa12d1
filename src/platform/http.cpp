/*
 * Looks up response headers by name without regard to case, answering the first match.
 */
#include "platform/http.h"

#include <strings.h>

namespace corva {

std::optional<std::string> HttpResponse::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}

}  // namespace corva
