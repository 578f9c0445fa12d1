/*
 * Formats a time point as local time through the reentrant localtime_r and strftime.
 */
#include "platform/localTime.h"

#include <ctime>

namespace corva {

std::string localTimeText(std::chrono::system_clock::time_point now, const char* format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[128];
  // strftime returns 0 when the text does not fit in 128 bytes, which yields an empty string.
  const size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

}  // namespace corva
