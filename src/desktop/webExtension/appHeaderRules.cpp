#include "desktop/webExtension/appHeaderRules.h"

#include "platform/url.h"

namespace corva {

namespace {
bool onStore(const char* uri, const std::string& storeOrigin) {
  if (!uri || storeOrigin.empty()) return false;
  auto url = Url::parse(uri);
  return url && url->scheme == "https" && url->origin() == storeOrigin;
}
}  // namespace

void applyAppHeaders(SoupMessageHeaders* headers, const char* uri, const std::string& storeOrigin,
                     const std::vector<std::pair<std::string, std::string>>& appHeaders) {
  if (!headers) return;
  // Removed first, so the page can neither change nor repeat them, nor put them out of order.
  for (const auto& [name, value] : appHeaders) soup_message_headers_remove(headers, name.c_str());
  if (!onStore(uri, storeOrigin)) return;
  for (const auto& [name, value] : appHeaders) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
}

}  // namespace corva
