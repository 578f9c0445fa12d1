#pragma once
#include <chrono>
#include <string>

namespace corva {

// `now` in the machine's local time, formatted with strftime's `format` ("" when the text would
// exceed 128 bytes).
std::string localTimeText(std::chrono::system_clock::time_point now, const char* format);

}  // namespace corva
