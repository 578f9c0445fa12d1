#include <glib.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "desktop/desktopApp.h"
#include "desktop/rendererChoice.h"
#include "platform/log.h"

namespace {
// CORVAMALL_STALL_MS=N logs every wait of the main loop longer than N ms (the soak benchmark
// reads these lines): a 10 ms tick that comes late was kept from running.
void watchForStalls() {
  const char* setting = std::getenv("CORVAMALL_STALL_MS");
  const long threshold = setting ? std::strtol(setting, nullptr, 10) : 0;
  if (threshold <= 0) return;
  static gint64 last = g_get_monotonic_time();
  static long limit = threshold;
  g_timeout_add(10, +[](gpointer) -> gboolean {
    const gint64 now = g_get_monotonic_time();
    const long late = static_cast<long>((now - last) / 1000) - 10;
    if (late > limit) corva::diag("corvamall: main loop stalled %ld ms", late);
    last = now;
    return G_SOURCE_CONTINUE;
  }, nullptr);
}
}  // namespace

int main(int argc, char** argv) {
  // The start decodes window-sized pictures and reads whole answers, then frees them. glibc
  // would raise its mmap threshold to their size and keep such buffers in the heap for good;
  // a fixed threshold hands them back to the system when they are freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  std::string error;
  auto options = corva::Options::parse(argc, argv, &error);
  if (!options) {
    std::fprintf(stderr, "corvamall: %s\n%s", error.c_str(), corva::Options::usage());
    return error == "help" ? 0 : 2;
  }
  corva::chooseRenderer();
  watchForStalls();
  corva::DesktopApp app(std::move(*options));
  return app.run(argv[0]);
}
