#include "startup/backgroundWork.h"

#include <thread>

namespace corva {
namespace {
BackgroundRunner& runnerSlot() {
  static BackgroundRunner runner;
  return runner;
}
}  // namespace

void runInBackground(std::function<void()> task) {
  if (const BackgroundRunner& runner = runnerSlot()) {
    runner(std::move(task));
    return;
  }
  // The tasks are short (one request or one parse); nothing waits for them at exit.
  std::thread(std::move(task)).detach();
}

void setBackgroundRunner(BackgroundRunner runner) { runnerSlot() = std::move(runner); }

}  // namespace corva
