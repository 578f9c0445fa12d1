// Test helper: spins the default GLib main context until a condition holds (production code
// never nests the main loop).
#pragma once
#include <glib.h>

#include <chrono>
#include <functional>

namespace corva::test {

inline bool spinUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Wakes the blocking iteration now and then, so that `done` and the deadline are checked.
  guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool finished = done();
  while (!finished && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    finished = done();
  }
  g_source_remove(tick);
  return finished;
}

}  // namespace corva::test
