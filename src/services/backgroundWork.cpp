/*
 * Runs tasks either through a replaced runner or on owned threads, each kept in a locked list with
 * its own finished flag. Every new start joins the threads that have ended, and joinBackgroundWork
 * takes the whole list and joins what remains.
 */
#include "services/backgroundWork.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corva {
namespace {
BackgroundRunner& runnerSlot() {
  static BackgroundRunner runner;
  return runner;
}

struct Worker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> finished;
};

std::mutex& workersLock() {
  static std::mutex lock;
  return lock;
}

std::vector<Worker>& workers() {
  static std::vector<Worker> all;
  return all;
}

// Joins the threads whose tasks have ended, so the list stays short.
void reapFinished() {
  std::vector<Worker> done;
  {
    std::lock_guard lock(workersLock());
    auto& all = workers();
    for (auto it = all.begin(); it != all.end();) {
      if (*it->finished) {
        done.push_back(std::move(*it));
        it = all.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined after the lock is released, so a thread still returning from its task does not hold up
  // other starts.
  for (auto& w : done) w.thread.join();
}
}  // namespace

void runInBackground(std::function<void()> task) {
  // A set runner takes the task entirely: nothing is recorded here, and joinBackgroundWork does
  // not wait for it.
  if (const BackgroundRunner& runner = runnerSlot()) {
    runner(std::move(task));
    return;
  }
  reapFinished();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([task = std::move(task), finished] {
    task();
    *finished = true;
  });
  std::lock_guard lock(workersLock());
  workers().push_back({std::move(thread), std::move(finished)});
}

void joinBackgroundWork() {
  std::vector<Worker> all;
  {
    std::lock_guard lock(workersLock());
    all.swap(workers());
  }
  for (auto& w : all) w.thread.join();
}

void setBackgroundRunner(BackgroundRunner runner) { runnerSlot() = std::move(runner); }

}  // namespace corva
