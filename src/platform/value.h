// Property-list shaped values: what the settings store, the keychain dictionary and
// the package settings hold.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corva {

struct Value;
using Bytes = std::vector<std::uint8_t>;
using Array = std::vector<Value>;
using Dict = std::map<std::string, Value>;

struct Value {
  std::variant<std::string, bool, std::int64_t, double, Bytes, Array, Dict> v;

  Value() : v(std::string()) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(bool b) : v(b) {}
  Value(int i) : v(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i) : v(i) {}
  Value(double d) : v(d) {}
  Value(Bytes b) : v(std::move(b)) {}
  Value(Array a) : v(std::move(a)) {}
  Value(Dict d) : v(std::move(d)) {}

  const std::string* string() const { return std::get_if<std::string>(&v); }
  const bool* boolean() const { return std::get_if<bool>(&v); }
  const std::int64_t* integer() const { return std::get_if<std::int64_t>(&v); }
  const double* real() const { return std::get_if<double>(&v); }
  const Bytes* bytes() const { return std::get_if<Bytes>(&v); }
  const Array* array() const { return std::get_if<Array>(&v); }
  const Dict* dict() const { return std::get_if<Dict>(&v); }

  // Numeric reading of a text, integer, real or boolean; absent for anything else.
  std::optional<std::int64_t> integerValue() const;
  // Text form for logs and the automation state ("(null)" is the caller's business).
  std::string description() const;

  bool operator==(const Value& other) const { return v == other.v; }
};

// Lower-case hexadecimal text of bytes, two digits a byte.
std::string hexString(const unsigned char* data, size_t size);
// `bytes` bytes from the system's random source, as lowercase hex; absent when it has none.
std::optional<std::string> randomHex(size_t bytes);
inline std::string hexString(const Bytes& bytes) { return hexString(bytes.data(), bytes.size()); }
// The bytes of hexadecimal text (either case, two digits a byte); absent for an empty text, an
// odd length or anything but hex digits.
std::optional<Bytes> bytesOfHex(std::string_view hex);
// The value of one hex digit (either case); -1 for any other character.
int hexDigitValue(char c);

// Parses an XML or binary property list. Absent on error, with the reason in *error.
std::optional<Value> parsePlist(const std::string& data, std::string* error = nullptr);
// Serialises as an XML property list (version 1.0).
std::string toXmlPlist(const Value& value);

}  // namespace corva
