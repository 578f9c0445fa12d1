/*
 * Turns a push's link into one the container can open. normalised() rejects characters no link may
 * hold and escapes bytes above 0x7F. rebuildPushLink() then puts site paths on the store base,
 * accepts only http(s) with a host, and inserts isAppConnect=Y ahead of any fragment.
 */
#include "push/pushLink.h"

#include <cctype>

#include "platform/url.h"

namespace corva {

namespace {
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Non-ASCII bytes are escaped as an engine would; spaces, controls, backslashes and broken
// escapes make the link unreadable.
std::optional<std::string> normalised(const std::string& link) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(link.size());
  for (size_t i = 0; i < link.size(); ++i) {
    auto c = static_cast<unsigned char>(link[i]);
    // Spaces, control bytes (0x00–0x20), DEL and these four characters reject the whole link
    // instead of being escaped.
    if (c <= 0x20 || c == 0x7f || c == '\\' || c == '"' || c == '<' || c == '>') {
      return std::nullopt;
    }
    // A '%' needs two hex digits after it, so "%4" at the end or "%zz" rejects the link; escapes
    // that are already valid pass through unchanged.
    if (c == '%' && (i + 2 >= link.size() || !isHex(link[i + 1]) || !isHex(link[i + 2]))) {
      return std::nullopt;
    }
    if (c >= 0x80) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
}  // namespace

std::optional<std::string> rebuildPushLink(const std::string& link, const std::string& storeBase) {
  if (link.empty()) return std::nullopt;
  auto text = normalised(link);
  if (!text) return std::nullopt;
  if ((*text)[0] == '/') *text = storeBase + *text;
  auto parsed = Url::parse(*text);
  if (!parsed || (parsed->scheme != "https" && parsed->scheme != "http") || parsed->host.empty()) {
    return std::nullopt;
  }
  size_t hash = text->find('#');
  std::string fragment = hash == std::string::npos ? "" : text->substr(hash);
  std::string rest = text->substr(0, hash);
  // The flag joins the query before the fragment, so "/event?id=3#top" becomes
  // "/event?id=3&isAppConnect=Y#top" behind the store base.
  rest += rest.find('?') == std::string::npos ? "?isAppConnect=Y" : "&isAppConnect=Y";
  return rest + fragment;
}

}  // namespace corva
