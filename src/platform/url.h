// Minimal URL reading (RFC 3986 shape) for the app's decisions; no normalisation beyond
// lower-casing the scheme and host.
#pragma once
#include <optional>
#include <string>

namespace corva {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string host;    // lower case; may be empty
  std::optional<int> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // Absent when the text has no scheme or an invalid authority.
  static std::optional<Url> parse(const std::string& text);
  // host, or host:port when a port is given.
  std::string hostAndPort() const;
};

// "scheme://host[:port]" of an https/http URL text, or "" when it has none.
std::string originOf(const std::string& text);

}  // namespace corva
