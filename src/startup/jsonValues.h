// Reading numbers out of server answers the way the store's servers send them: as JSON numbers
// or as numeric texts.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace corva {

// Integer value of a text: leading blanks, an optional sign, then digits; 0 when there are no
// digits. Saturates at the limits of long long.
long long textIntegerValue(const std::string& text);

// Integer value of a JSON number (fractions cut off) or numeric text; absent for any other
// type (objects, arrays, booleans, null).
std::optional<long long> jsonIntegerValue(const nlohmann::json& value);

// The same, clamped to a signed 32-bit integer.
std::int32_t clampToInt32(long long value);

// Member `key` of `object` when `object` is a JSON object that has it; absent otherwise.
const nlohmann::json* jsonMember(const nlohmann::json& object, const char* key);

}  // namespace corva
