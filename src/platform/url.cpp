#include "platform/url.h"

#include <algorithm>
#include <cctype>

namespace corva {
namespace {
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}
}  // namespace

std::optional<Url> Url::parse(const std::string& text) {
  Url url;
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  url.scheme = lower(text.substr(0, colon));
  std::string rest = text.substr(colon + 1);
  if (auto hash = rest.find('#'); hash != std::string::npos) {
    url.fragment = rest.substr(hash + 1);
    rest.resize(hash);
  }
  if (auto q = rest.find('?'); q != std::string::npos) {
    url.query = rest.substr(q + 1);
    rest.resize(q);
  }
  if (rest.rfind("//", 0) == 0) {
    size_t end = rest.find('/', 2);
    std::string authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    url.path = end == std::string::npos ? "" : rest.substr(end);
    if (auto at = authority.rfind('@'); at != std::string::npos)
      authority = authority.substr(at + 1);
    std::string hostPart = authority;
    size_t portColon = std::string::npos;
    if (!authority.empty() && authority[0] == '[') {
      size_t close = authority.find(']');
      if (close == std::string::npos) return std::nullopt;
      hostPart = authority.substr(0, close + 1);
      if (close + 1 < authority.size()) {
        if (authority[close + 1] != ':') return std::nullopt;
        portColon = close + 1;
      }
    } else if (auto c = authority.rfind(':'); c != std::string::npos) {
      hostPart = authority.substr(0, c);
      portColon = c;
    }
    if (portColon != std::string::npos) {
      std::string port = authority.substr(portColon + 1);
      if (!port.empty()) {
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit)) {
          return std::nullopt;
        }
        int n = std::stoi(port);
        if (n > 65535) return std::nullopt;
        url.port = n;
      }
    }
    url.host = lower(hostPart);
  } else {
    url.path = rest;
  }
  return url;
}

std::string Url::hostAndPort() const { return port ? host + ":" + std::to_string(*port) : host; }

std::string originOf(const std::string& text) {
  auto url = Url::parse(text);
  if (!url || url->host.empty() || (url->scheme != "https" && url->scheme != "http")) return "";
  return url->scheme + "://" + url->hostAndPort();
}

}  // namespace corva
