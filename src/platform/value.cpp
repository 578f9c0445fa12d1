/*
 * Converts between Value trees and libplist nodes, and provides hex and random-byte helpers.
 * parsePlist chooses binary or XML parsing from the header and builds a libplist tree. fromNode
 * then walks that tree recursively into Values. toXmlPlist goes the other way through toNode and
 * libplist's XML writer. Each temporary libplist tree is held by a PlistPtr, so it is freed once
 * the conversion returns. integerValue and description give loose numeric and text readings of any
 * Value.
 */
#include "platform/value.h"

#include <plist/plist.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/plistCompat.h"

namespace corva {
namespace {

// Lets unique_ptr release a whole libplist tree through plist_free.
struct PlistDeleter {
  void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Copies a node, and recursively all its children, into a Value; the node remains the caller's.
// Node types with no Value counterpart become an empty text.
Value fromNode(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value(b != 0);
    }
    case PLIST_UINT: {  // also PLIST_INT in newer libplist
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      return Value(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Value(d);
    }
    case PLIST_STRING: {
      char* s = nullptr;
      plist_get_string_val(node, &s);
      // libplist hands back a malloc'd copy, which is freed once copied; a null result becomes an
      // empty text.
      std::string text = s ? s : "";
      std::free(s);
      return Value(std::move(text));
    }
    case PLIST_DATA: {
      char* d = nullptr;
      uint64_t len = 0;
      plist_get_data_val(node, &d, &len);
      Bytes bytes(d, d + len);
      std::free(d);
      return Value(std::move(bytes));
    }
    case PLIST_ARRAY: {
      Array a;
      uint32_t n = plist_array_get_size(node);
      for (uint32_t i = 0; i < n; ++i) a.push_back(fromNode(plist_array_get_item(node, i)));
      return Value(std::move(a));
    }
    case PLIST_DICT: {
      Dict d;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        // The iterator signals the end by leaving item null. A null key is stored as the empty
        // key, and emplace keeps the first of any duplicate keys.
        if (!item) break;
        d.emplace(key ? key : "", fromNode(item));
        std::free(key);
      }
      std::free(it);
      return Value(std::move(d));
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // A date becomes a real number of seconds: sec 10 with usec 500000 gives 10.5.
      return Value(static_cast<double>(sec) + usec / 1e6);
    }
    default:
      return Value(std::string());
  }
}

// Returns a new libplist tree for the Value, which the caller must free; arrays and dicts are
// filled by recursing into each item.
plist_t toNode(const Value& value) {
  return std::visit(
      [](const auto& x) -> plist_t {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return plist_new_string(x.c_str());
        } else if constexpr (std::is_same_v<T, bool>) {
          return plist_new_bool(x ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return plist_new_uint(static_cast<uint64_t>(x));
        } else if constexpr (std::is_same_v<T, double>) {
          return plist_new_real(x);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          return plist_new_data(reinterpret_cast<const char*>(x.data()), x.size());
        } else if constexpr (std::is_same_v<T, Array>) {
          plist_t a = plist_new_array();
          for (const auto& item : x) plist_array_append_item(a, toNode(item));
          return a;
        } else {
          plist_t d = plist_new_dict();
          for (const auto& [k, item] : x) plist_dict_set_item(d, k.c_str(), toNode(item));
          return d;
        }
      },
      value.v);
}

}  // namespace

std::optional<std::int64_t> Value::integerValue() const {
  if (auto i = integer()) return *i;
  // A real truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
  if (auto d = real()) return static_cast<std::int64_t>(*d);
  if (auto b = boolean()) return *b ? 1 : 0;
  if (auto s = string()) {
    char* end = nullptr;
    // strtoll skips leading spaces and stops at the first non-digit, so " 42abc" gives 42. Only
    // text with no leading number at all, such as "abc", is absent.
    long long n = std::strtoll(s->c_str(), &end, 10);
    if (end == s->c_str()) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

std::string Value::description() const {
  // Scalars print plainly, and a real goes through to_string, so 1.5 prints as "1.500000". Arrays
  // and dicts fall through to their full XML plist text.
  if (auto s = string()) return *s;
  if (auto b = boolean()) return *b ? "1" : "0";
  if (auto i = integer()) return std::to_string(*i);
  if (auto d = real()) {
    std::string t = std::to_string(*d);
    return t;
  }
  if (auto b = bytes()) return "<" + hexString(*b) + ">";
  return toXmlPlist(*this);
}

std::string hexString(const unsigned char* data, size_t size) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // The high nibble comes first: the byte 0xA5 gives "a5".
    out += hex[data[i] >> 4];
    out += hex[data[i] & 15];
  }
  return out;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Bytes> bytesOfHex(std::string_view hex) {
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hexDigitValue(hex[i]), lo = hexDigitValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Digits combine high then low: "Ff" gives 15*16+15 = 255.
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::optional<std::string> randomHex(size_t bytes) {
  std::vector<unsigned char> data(bytes);
  size_t got = 0;
  // getrandom may return fewer bytes than asked for, so this loops until the buffer is full. An
  // interrupted call is retried; any other error, or a zero return, gives up.
  while (got < bytes) {
    ssize_t n = getrandom(data.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  return hexString(data.data(), bytes);
}

std::optional<Value> parsePlist(const std::string& data, std::string* error) {
  if (data.empty()) {
    if (error) *error = "empty property list";
    return std::nullopt;
  }
  plist_t root = nullptr;
  // Binary plists start with the 8-byte magic "bplist00"; everything else goes to the XML parser.
  if (data.size() > 8 && data.compare(0, 8, "bplist00") == 0) {
    plist_from_bin(data.data(), static_cast<uint32_t>(data.size()), &root);
  } else {
    plist_from_xml(data.data(), static_cast<uint32_t>(data.size()), &root);
  }
  if (!root) {
    if (error) *error = "not a property list";
    return std::nullopt;
  }
  // Frees the libplist tree on return; by then fromNode has copied everything into the Value.
  PlistPtr holder(root);
  return fromNode(root);
}

std::string toXmlPlist(const Value& value) {
  PlistPtr node(toNode(value));
  char* xml = nullptr;
  uint32_t len = 0;
  plist_to_xml(node.get(), &xml, &len);
  std::string out(xml ? xml : "", len);
  // The text from plist_to_xml is released through the compat helper only after it has been
  // copied.
  compat::plistFreeText(xml);
  return out;
}

}  // namespace corva
