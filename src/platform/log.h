// Diagnostic log: one printf-style entry point; tests capture lines through a sink.
#pragma once
#include <functional>
#include <string>

namespace corva {

// Writes one diagnostic line (no trailing newline needed). Thread-safe.
void diag(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces where lines go (default: stderr). Pass nullptr to restore stderr.
using LogSink = std::function<void(const std::string& line)>;
void setLogSink(LogSink sink);

// Shortens a secret for logs: a short prefix and the length, never the whole value.
std::string redact(const std::string& secret);

}  // namespace corva
