/*
 * Parses URL text the way the URL standard's parser does and serialises the result back.
 * Url::parse cleans the text, reads the scheme, and lets defaultPort decide whether the scheme is
 * special (http, https, ws, wss, ftp). Special URLs, and other schemes written with "//", then go
 * through readAuthority (user information, host, port). readPathQueryFragment reads the rest.
 * Hosts go through parseHost, which refuses non-ASCII and punycode names and puts IPv4 and IPv6
 * addresses in canonical form. href, origin and the free helpers all work from the parsed parts,
 * so each one follows the same reading.
 */
#include "platform/url.h"

#include <array>
#include <cstdint>
#include <vector>

namespace corva {
namespace {

bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Assumes `c` is a hex digit: OR-ing 0x20 lower-cases 'A'–'F' so one subtraction serves both
// cases, e.g. 'C' (0x43) becomes 'c', giving 12.
int hexValue(unsigned char c) {
  if (isDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
// ASCII only: bytes of multi-byte UTF-8 characters pass through unchanged.
char lowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The default port also marks the scheme as special; -1 means "not special" wherever schemePort is
// passed on.
int defaultPort(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

bool validUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte fixes the sequence length; 0xC0, 0xC1 and 0xF5 and above are never valid lead
    // bytes, and neither are bare continuation bytes 0x80–0xBF.
    size_t len = c < 0x80                 ? 1
                 : c >= 0xC2 && c <= 0xDF ? 2
                 : c >= 0xE0 && c <= 0xEF ? 3
                 : c >= 0xF0 && c <= 0xF4 ? 4
                                          : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    auto c1 = static_cast<unsigned char>(len > 1 ? s[i + 1] : 0);
    // Second-byte limits that reject overlong forms (E0, F0), UTF-16 surrogates (ED A0–BF) and
    // code points above U+10FFFF (F4 90 and up).
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 > 0x8F)) {
      return false;
    }
    i += len;
  }
  return true;
}

// The percent-encode sets of the URL standard, over bytes of UTF-8.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool needsEncoding(unsigned char c, EncodeSet set) {
  // Controls, DEL and every byte of a multi-byte character are encoded in every set; the sets
  // below only add ASCII characters.
  if (c < 0x20 || c > 0x7E) return true;
  auto in = [c](const char* chars) {
    for (const char* p = chars; *p; ++p) {
      if (c == static_cast<unsigned char>(*p)) return true;
    }
    return false;
  };
  switch (set) {
    case EncodeSet::C0:
      return false;
    case EncodeSet::Fragment:
      return in(" \"<>`");
    case EncodeSet::Query:
      return in(" \"#<>");
    case EncodeSet::SpecialQuery:
      return in(" \"#<>'");
    case EncodeSet::Path:  // the engine also encodes "^" in paths
      return in(" \"#<>?`{}^");
    case EncodeSet::Userinfo:
      return in(" \"#<>?`{}^/:;=@[\\]|");
  }
  return true;
}

void appendEncoded(std::string& out, unsigned char c, EncodeSet set) {
  static const char kHex[] = "0123456789ABCDEF";
  if (needsEncoding(c, set)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  } else {
    out += static_cast<char>(c);
  }
}

std::string encoded(const std::string& text, EncodeSet set) {
  std::string out;
  for (unsigned char c : text) appendEncoded(out, c, set);
  return out;
}

std::string percentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Only a '%' followed by two hex digits is decoded; "%4" or "%zz" are kept as written, so
    // decoding never fails.
    if (c == '%' && i + 2 < text.size() && isHex(static_cast<unsigned char>(text[i + 1])) &&
        isHex(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(hexValue(static_cast<unsigned char>(text[i + 1])) * 16 +
                               hexValue(static_cast<unsigned char>(text[i + 2])));
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool isForbiddenHostChar(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool isForbiddenDomainChar(unsigned char c) {
  return isForbiddenHostChar(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// Always yields at least one part: "" gives [""], and "a." gives ["a", ""], which is why callers
// may call back() without checking.
std::vector<std::string> split(const std::string& text, char at) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    size_t end = text.find(at, from);
    parts.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) return parts;
    from = end + 1;
  }
}

// One part of an IPv4 address: decimal, 0x hex or 0 octal. Saturates far above 2^32.
std::optional<uint64_t> ipv4Number(std::string text) {
  // A leading "0x" means hex and any other leading "0" means octal, so "010" is 8 and "0x" alone
  // is 0; a lone "0" stays decimal.
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.erase(0, 2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.erase(0, 1);
  }
  uint64_t value = 0;
  for (unsigned char c : text) {
    int digit;
    if (radix == 16 && isHex(c)) {
      digit = hexValue(c);
    } else if (radix == 10 && isDigit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Capping at 2^40 keeps the multiply from wrapping; any capped value is still above every
    // range parseIPv4 allows, so it is refused there.
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;
  }
  return value;
}

// Decides whether a special host must be read as IPv4: "1.2.3.4." drops its empty last label and
// ends in "4"; "example.com" ends in "com", which is not a number in any radix.
bool endsInANumber(const std::string& host) {
  std::vector<std::string> parts = split(host, '.');
  // A host of just "." or "" has nothing left after the trailing empty label, so it does not end
  // in a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string& last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (unsigned char c : last) digits = digits && isDigit(c);
    if (digits) return true;
  }
  // Also catches hex and octal endings such as "0x1f", which the all-digits test above misses.
  return ipv4Number(last).has_value();
}

std::optional<std::string> parseIPv4(const std::string& host) {
  std::vector<std::string> parts = split(host, '.');
  // One trailing dot is allowed ("1.2.3.4."), but two give an empty part that ipv4Number refuses.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (const std::string& part : parts) {
    auto n = ipv4Number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// A position in an address's text; reading past its end gives -1.
struct Cursor {
  const std::string& text;
  size_t p = 0;
  // The string is held by reference, so the Cursor must not outlive the text it reads.
  int at(size_t i) const { return i < text.size() ? static_cast<unsigned char>(text[i]) : -1; }
};

using Ipv6Pieces = std::array<uint16_t, 8>;

// The dotted tail of an IPv6 address ("::ffff:1.2.3.4"): four numbers from 0 to 255, without
// leading zeros, into two pieces from `piece` on.
bool readIPv4Tail(Cursor& c, Ipv6Pieces& pieces, int& piece) {
  size_t& p = c.p;
  int numbersSeen = 0;
  while (c.at(p) != -1) {
    int ipv4Piece = -1;
    if (numbersSeen > 0) {
      if (c.at(p) == '.' && numbersSeen < 4) {
        ++p;
      } else {
        return false;
      }
    }
    // Each number must start with a digit, so "1..2" and a trailing "." are refused.
    if (c.at(p) == -1 || !isDigit(static_cast<unsigned char>(c.at(p)))) return false;
    while (c.at(p) != -1 && isDigit(static_cast<unsigned char>(c.at(p)))) {
      int number = c.at(p) - '0';
      if (ipv4Piece == -1) {
        ipv4Piece = number;
      } else if (ipv4Piece == 0) {
        return false;
      } else {
        ipv4Piece = ipv4Piece * 10 + number;
      }
      if (ipv4Piece > 255) return false;
      ++p;
    }
    pieces[piece] = static_cast<uint16_t>(pieces[piece] * 0x100 + ipv4Piece);
    ++numbersSeen;
    if (numbersSeen == 2 || numbersSeen == 4) ++piece;
  }
  return numbersSeen == 4;
}

// The eight pieces of an IPv6 address's text (without brackets); "::" stands for the zero
// pieces that the others leave.
std::optional<Ipv6Pieces> readIPv6Pieces(const std::string& input) {
  Ipv6Pieces pieces{};
  int piece = 0;
  int compress = -1;
  Cursor c{input};
  size_t& p = c.p;
  auto at = [&c](size_t i) { return c.at(i); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // A leading "::" sets compress to 1, not 0, as in the URL standard; the swap below still moves
    // every later piece to the end, e.g. "::1" becomes seven zeros and then 1.
    compress = ++piece;
  }
  while (at(p) != -1) {
    // Eight pieces are already filled, so any further text is too much.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      // piece moves one past the piece just stored, as in the URL standard; in "1::2" compress
      // becomes 2 and "2" lands in pieces[2], while pieces[1] stays zero.
      compress = ++piece;
      continue;
    }
    int value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && isHex(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + hexValue(static_cast<unsigned char>(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex are really the first IPv4 number; rewinding lets readIPv4Tail
      // read them again in decimal.
      p -= length;
      // The dotted tail needs two free pieces, so it must start at piece 6 or earlier.
      if (piece > 6) return std::nullopt;
      if (!readIPv4Tail(c, pieces, piece)) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single trailing colon, as in "1:", is refused.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    pieces[piece++] = static_cast<uint16_t>(value);
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      // Moves the pieces read after "::" to the end, last first. For "1::2", pieces[2] (2) swaps
      // with pieces[7], giving 1 then six zeros then 2.
      std::swap(pieces[piece], pieces[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return pieces;
}

// The canonical text, in brackets: lower-case hex without leading zeros, and the first longest
// run of two or more zero pieces written "::".
std::string serialiseIPv6(const Ipv6Pieces& pieces) {
  // bestLength starts at 1, so only runs of two or more zeros qualify; ">" keeps the first of
  // equal runs.
  int bestStart = -1, bestLength = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    // Skips the rest of the compressed run after its "::" (or ":" plus the previous piece's ':').
    if (ignore0 && pieces[i] == 0) continue;
    ignore0 = false;
    if (i == bestStart) {
      // At position 0 both colons are written here; elsewhere the previous piece already wrote
      // one. For example, [1,0,0,0,0,0,0,2] gives "[1::2]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string hex;
    // The loop runs at least once, so a zero piece prints "0", not "".
    for (uint16_t v = pieces[i]; v || hex.empty(); v >>= 4) hex.insert(hex.begin(), kHex[v & 15]);
    out += hex;
    if (i != 7) out += ':';
  }
  return out + "]";
}

std::optional<std::string> parseIPv6(const std::string& input) {
  auto pieces = readIPv6Pieces(input);
  if (!pieces) return std::nullopt;
  return serialiseIPv6(*pieces);
}

std::optional<std::string> parseHost(const std::string& input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // "[" alone fails because its last character is not "]"; anything between the brackets must be
    // IPv6.
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    return parseIPv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (unsigned char c : input) {
      if (isForbiddenHostChar(c)) return std::nullopt;
    }
    // Hosts of other schemes keep their case and percent escapes; only controls and bytes above
    // 0x7E get encoded.
    return encoded(input, EncodeSet::C0);
  }
  // Decoding comes first so that "%41.COM" and "a.com" give the same host, "a.com".
  std::string domain = percentDecode(input);
  for (char& c : domain) {
    // Names that are not ASCII go through IDNA in the engine; refused here.
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    c = lowerChar(c);
  }
  for (const std::string& label : split(domain, '.')) {
    if (label.rfind("xn--", 0) == 0) return std::nullopt;  // punycode: refused, as above
  }
  if (domain.empty()) return std::nullopt;
  for (unsigned char c : domain) {
    if (isForbiddenDomainChar(c)) return std::nullopt;
  }
  if (endsInANumber(domain)) return parseIPv4(domain);
  return domain;
}

bool isSingleDot(const std::string& s) { return s == "." || s == "%2e" || s == "%2E"; }

bool isDoubleDot(const std::string& s) {
  // Length bounds are for ".." (2) through "%2e%2e" (6); "." and "%2e" are matched case by case
  // here and in isSingleDot.
  if (s.size() < 2 || s.size() > 6) return false;
  std::string l;
  for (char c : s) l += lowerChar(c);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The path of a URL with authority (or a non-special "/path"): segments with dot segments
// resolved, serialised with a leading "/" each.
std::string parsePath(const std::string& input, bool special) {
  std::vector<std::string> segments;
  std::string buffer;
  for (size_t i = 0;; ++i) {
    const bool end = i == input.size();
    const char c = end ? '\0' : input[i];
    const bool slash = !end && (c == '/' || (special && c == '\\'));
    if (end || slash) {
      // ".." removes the previous segment; at the end of the input it leaves an empty segment, so
      // "a/b/.." gives "/a/" with its trailing slash.
      if (isDoubleDot(buffer)) {
        if (!segments.empty()) segments.pop_back();
        if (!slash) segments.emplace_back();
      } else if (isSingleDot(buffer) && !slash) {
        segments.emplace_back();
      } else if (!isSingleDot(buffer)) {
        segments.push_back(buffer);
      }
      buffer.clear();
      if (end) break;
    } else {
      // Characters are encoded as they are read, so dot tests see the text as written: "%2E" stays
      // as it is and still counts as a dot.
      appendEncoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
    }
  }
  std::string out;
  for (const std::string& segment : segments) out += "/" + segment;
  return out;
}

// The text the parser reads: leading and trailing C0 controls and spaces go; tabs and line
// breaks go everywhere. Absent when it is not UTF-8.
std::optional<std::string> cleanedText(const std::string& raw) {
  size_t begin = 0, stop = raw.size();
  while (begin < stop && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (stop > begin && static_cast<unsigned char>(raw[stop - 1]) <= 0x20) --stop;
  std::string text;
  for (size_t i = begin; i < stop; ++i) {
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') text += raw[i];
  }
  if (!validUtf8(text)) return std::nullopt;
  return text;
}

// The scheme, lower-cased, from the text before `colon`; false when it is not one.
bool readScheme(const std::string& text, size_t colon, Url& url) {
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // The first character must be a letter; digits, "+", "-" and "." may follow, so "1http:" is
    // not a scheme.
    bool ok = isAlpha(c) || (i > 0 && (isDigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
    url.scheme += lowerChar(static_cast<char>(c));
  }
  return true;
}

// Takes "user:password@" off the front of `authority`; false when no host follows it.
bool readUserinfo(std::string& authority, Url& url) {
  // The last "@" ends the user information; earlier ones stay in it and are encoded as "%40".
  size_t at = authority.rfind('@');
  if (at == std::string::npos) return true;
  std::string userinfo = authority.substr(0, at);
  authority.erase(0, at + 1);
  if (authority.empty()) return false;
  // The first colon splits user from password, so later colons go into the password, encoded as
  // "%3A".
  size_t split = userinfo.find(':');
  url.username = encoded(userinfo.substr(0, split), EncodeSet::Userinfo);
  if (split != std::string::npos) {
    url.password = encoded(userinfo.substr(split + 1), EncodeSet::Userinfo);
  }
  return true;
}

// The port starts at the first colon outside brackets.
size_t portColonOf(const std::string& authority) {
  bool inBrackets = false;
  for (size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') inBrackets = true;
    if (authority[i] == ']') inBrackets = false;
    // Skips colons inside an IPv6 literal, so in "[::1]:8080" the port starts after "]".
    if (authority[i] == ':' && !inBrackets) return i;
  }
  return std::string::npos;
}

// Digits up to 65535; the scheme's default port is no port.
bool readPort(const std::string& port, int schemePort, Url& url) {
  long value = 0;
  for (unsigned char c : port) {
    if (!isDigit(c)) return false;
    value = value * 10 + (c - '0');
    // Checked after every digit, so long digit strings are refused before value can overflow.
    if (value > 65535) return false;
  }
  if (!port.empty() && value != schemePort) url.port = static_cast<int>(value);
  return true;
}

// The authority that starts at `pos` in `rest` (the text after the scheme's colon): user
// information, host and port. `pos` moves past it.
bool readAuthority(const std::string& rest, size_t& pos, int schemePort, Url& url) {
  const bool special = schemePort != -1;
  url.hasAuthority = true;
  size_t end = pos;
  while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#' &&
         !(special && rest[end] == '\\')) {
    ++end;
  }
  std::string authority = rest.substr(pos, end - pos);
  pos = end;
  if (!readUserinfo(authority, url)) return false;
  const size_t portColon = portColonOf(authority);
  std::string hostText = authority.substr(0, portColon);
  if (hostText.empty() && (special || portColon != std::string::npos)) return false;
  if (portColon != std::string::npos &&
      !readPort(authority.substr(portColon + 1), schemePort, url)) {
    return false;
  }
  if (!hostText.empty()) {
    auto host = parseHost(hostText, special);
    if (!host) return false;
    url.host = *host;
  }
  return true;
}

// Path, query and fragment: what follows the authority (or the scheme) from `pos` on.
void readPathQueryFragment(const std::string& rest, size_t pos, bool special, Url& url) {
  size_t pathEnd = rest.find_first_of("?#", pos);
  std::string path =
      rest.substr(pos, pathEnd == std::string::npos ? std::string::npos : pathEnd - pos);
  // An authority URL's path is non-empty only when it starts with "/" or, for special schemes,
  // "\"; substr(1) drops that first separator before parsePath.
  if (url.hasAuthority || (!path.empty() && path[0] == '/')) {
    url.path =
        (path.empty() && !special) ? "" : parsePath(path.empty() ? "" : path.substr(1), special);
    if (special && url.path.empty()) url.path = "/";
  } else {
    url.path = encoded(path, EncodeSet::C0);  // an opaque path: "mailto:…"
  }
  if (pathEnd != std::string::npos && rest[pathEnd] == '?') {
    size_t hash = rest.find('#', pathEnd);
    url.query = encoded(rest.substr(pathEnd + 1, hash == std::string::npos ? std::string::npos
                                                                           : hash - pathEnd - 1),
                        special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    pathEnd = hash;
  }
  if (pathEnd != std::string::npos && rest[pathEnd] == '#') {
    url.fragment = encoded(rest.substr(pathEnd + 1), EncodeSet::Fragment);
  }
}

}  // namespace

std::optional<Url> Url::parse(const std::string& raw) {
  const std::optional<std::string> text = cleanedText(raw);
  if (!text) return std::nullopt;
  Url url;
  const size_t colon = text->find(':');
  if (!readScheme(*text, colon, url)) return std::nullopt;
  const int schemePort = defaultPort(url.scheme);
  const bool special = schemePort != -1;
  const std::string rest = text->substr(colon + 1);

  size_t pos = 0;
  // Special schemes skip any number of slashes and backslashes, even none, so "https:h" and
  // "https:\\\\h" both have host "h".
  if (special) {
    while (pos < rest.size() && (rest[pos] == '/' || rest[pos] == '\\')) ++pos;
  } else if (rest.compare(0, 2, "//") == 0) {
    pos = 2;
  }
  // Special schemes always need an authority; other schemes need one only when "//" follows the
  // colon, and otherwise have an opaque or slash path.
  if ((special || pos == 2) && !readAuthority(rest, pos, schemePort, url)) return std::nullopt;
  readPathQueryFragment(rest, pos, special, url);
  return url;
}

std::string Url::hostAndPort() const { return port ? host + ":" + std::to_string(*port) : host; }

std::string Url::href() const {
  std::string out = scheme + ":";
  if (hasAuthority) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += hostAndPort();
  } else if (path.rfind("//", 0) == 0) {
    out += "/.";  // else the empty first segment would read back as an authority
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  // Other special schemes (ws, wss, ftp) also get "", not an origin.
  if ((scheme != "https" && scheme != "http") || host.empty()) return "";
  return scheme + "://" + hostAndPort();
}

bool namesHostPlainly(const std::string& text) {
  auto url = Url::parse(text);
  if (!url || url->host.empty()) return false;
  const size_t start = url->scheme.size() + 1;
  return text.compare(start, 2, "//") == 0 && text.size() > start + 2 && text[start + 2] != '/' &&
         text[start + 2] != '\\';
}

std::string originOf(const std::string& text) {
  auto url = Url::parse(text);
  return url ? url->origin() : "";
}

}  // namespace corva
