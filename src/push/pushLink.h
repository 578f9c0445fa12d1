// The link of a push message as the container opens it.
#pragma once
#include <optional>
#include <string>

namespace corva {

// The message's app link with "isAppConnect=Y" added to its query. A site path (beginning
// with "/") is taken on `storeBase` ("https://host[:port]"). The query keeps its escapes as
// they were. Absent when the link is empty, does not parse, or is not http(s) after that.
std::optional<std::string> rebuildPushLink(const std::string& link, const std::string& storeBase);

}  // namespace corva
