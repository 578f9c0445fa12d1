/*
 * Formats diagnostic lines and sends each one to an installable sink or to stderr, serialising
 * both under one mutex.
 */
#include "platform/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace corva {
namespace {
std::mutex g_mutex;
LogSink& sink() {
  static LogSink s;
  return s;
}
}  // namespace

void diag(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // A first pass measures the length; it uses a copy because a va_list cannot be reused once
  // vsnprintf has consumed it.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line;
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    line.assign(buf.data(), static_cast<size_t>(n));
  }
  va_end(args);
  std::lock_guard lock(g_mutex);
  if (sink()) {
    sink()(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void setLogSink(LogSink s) {
  std::lock_guard lock(g_mutex);
  sink() = std::move(s);
}

std::string redact(const std::string& secret) {
  if (secret.empty()) return "";
  // A 10-byte secret shows 2 characters, as "ab…(10)"; 16 bytes or more show 4; under 4 bytes
  // shows only the length.
  return secret.substr(0, secret.size() < 16 ? secret.size() / 4 : 4) + "…(" +
         std::to_string(secret.size()) + ")";
}

}  // namespace corva
