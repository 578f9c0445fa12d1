// The states that the crash-safety test's child writes: every value derives from the counter,
// so a file that mixes two saves is told apart from a complete one.
#pragma once
#include <string>

#include "platform/value.h"

namespace corva::testing {

inline Dict crashState(std::int64_t n) {
  std::string payload;
  while (payload.size() < 48 * 1024) payload += "상태 " + std::to_string(n) + "; ";
  return Dict{
      {"counter", n},
      {"payload", payload},
      {"bytes", Bytes(8192, static_cast<std::uint8_t>(n & 0xff))},
      {"even", n % 2 == 0},
      {"half", static_cast<double>(n) / 2},
  };
}

}  // namespace corva::testing
