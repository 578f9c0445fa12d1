#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "services/backgroundWork.h"

namespace corva {
namespace {

// Background threads are owned: at quit, joining waits for every task started, so none
// outlives the services it uses.
TEST(BackgroundWorkThreadTest, JoinWaitsForEveryTaskStarted) {
  setBackgroundRunner(nullptr);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> finished{0};
  std::mutex lock;
  std::set<std::thread::id> threads;
  constexpr int kTasks = 4;
  for (int i = 0; i < kTasks; ++i) {
    runInBackground([&, released] {
      released.wait();
      {
        std::lock_guard guard(lock);
        threads.insert(std::this_thread::get_id());
      }
      ++finished;
    });
  }
  EXPECT_EQ(finished, 0);
  release.set_value();
  joinBackgroundWork();
  EXPECT_EQ(finished, kTasks);
  EXPECT_EQ(threads.size(), static_cast<size_t>(kTasks));
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  joinBackgroundWork();  // nothing left: returns at once
}

}  // namespace
}  // namespace corva
