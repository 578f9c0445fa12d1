// The one URL reader behind every "is this the store?" question. It reads URLs as the web
// engine does (the URL standard's parser): for http(s), the authority ends at "/", "\", "?" or
// "#"; tabs and line breaks are dropped; the host is percent-decoded, lower-cased, and IPv4 and
// IPv6 addresses are put in their canonical form; the scheme's default port is dropped.
// Where this reader could still read a host differently from the engine (a host that is not
// ASCII, punycode labels, text that is not UTF-8) it refuses the URL instead.
// Plain C++ with no dependencies: the web-process extension uses it too.
#pragma once
#include <optional>
#include <string>

namespace corva {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded, as serialised
  std::string password;
  // Special schemes (http, https, ws, wss, ftp): the canonical host (lower case; IPv6 in
  // brackets). Other schemes: the host as written (percent-encoded). Empty without authority.
  std::string host;
  bool hasAuthority = false;  // "scheme://…"
  std::optional<int> port;    // absent for none and for the scheme's default port
  std::string path;           // percent-encoded, dot segments resolved for authority URLs
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // Absent when the engine would not take the text as a URL, or when this reader refuses it.
  static std::optional<Url> parse(const std::string& text);
  // host, or host:port when a port is given.
  std::string hostAndPort() const;
  // The URL serialised from its parts: what the engine would load for the text.
  std::string href() const;
  // "scheme://host[:port]" for http(s) URLs with a host, else "".
  std::string origin() const;
};

// True when `text` is a URL whose host follows "scheme://" directly ("https:///x" and
// "https:\\x" name a host only to the URL standard's reader): for addresses handed to
// readers other than the engine's.
bool namesHostPlainly(const std::string& text);

// The origin of an http(s) URL text (see Url::origin), or "" when it has none.
std::string originOf(const std::string& text);

// An absolute http(s) URL with a host: what the app fetches images and sounds from.
inline bool isHttpUrl(const std::string& text) {
  auto url = Url::parse(text);
  return url && (url->scheme == "http" || url->scheme == "https") && !url->host.empty();
}

}  // namespace corva
