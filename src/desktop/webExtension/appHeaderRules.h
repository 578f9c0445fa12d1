// Which app headers a request carries, decided by its URL alone.
#pragma once
#include <libsoup/soup.h>

#include <string>
#include <utility>
#include <vector>

namespace corva {

// Removes every copy of the `appHeaders` names from `headers` (whoever put them there); when
// `uri` is on `storeOrigin` (https, the store's host and port) appends them once, in order.
void applyAppHeaders(SoupMessageHeaders* headers, const char* uri, const std::string& storeOrigin,
                     const std::vector<std::pair<std::string, std::string>>& appHeaders);

}  // namespace corva
