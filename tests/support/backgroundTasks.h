// Makes the app's background work deterministic: each task runs on a thread of its own while
// the test thread waits for it, either at once or when the test says so.
#pragma once
#include <functional>
#include <thread>
#include <vector>

#include "services/backgroundWork.h"

namespace corva::test {

class BackgroundTasks {
 public:
  BackgroundTasks() {
    setBackgroundRunner([this](std::function<void()> task) {
      if (hold) {
        m_held.push_back(std::move(task));
      } else {
        runOnThread(std::move(task));
      }
    });
  }
  ~BackgroundTasks() { setBackgroundRunner(nullptr); }
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  // Runs the held tasks (and those they start), one after another.
  void runHeld() {
    while (!m_held.empty()) {
      auto task = std::move(m_held.front());
      m_held.erase(m_held.begin());
      runOnThread(std::move(task));
    }
  }
  size_t held() const { return m_held.size(); }

  bool hold = false;                     // keep tasks until runHeld()
  std::vector<std::thread::id> threads;  // the threads that ran tasks

 private:
  void runOnThread(std::function<void()> task) {
    std::thread worker([this, &task] {
      threads.push_back(std::this_thread::get_id());
      task();
    });
    worker.join();
  }
  std::vector<std::function<void()>> m_held;
};

}  // namespace corva::test
