// The main thread's queue and the clock. Core code never sleeps; it posts.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

namespace corva {

using Duration = std::chrono::milliseconds;

// Wall-clock time for dates (log names, update dates) and a monotonic reading for intervals.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

// Runs closures on the main thread in order of due time.
// post() may be called from any thread; postAfter() and cancel() from the main thread only.
// Closures always run on the main thread, never inside the call that posted them.
class MainQueue {
 public:
  using TaskId = std::uint64_t;
  virtual ~MainQueue() = default;
  virtual void post(std::function<void()> task) = 0;
  virtual TaskId postAfter(Duration delay, std::function<void()> task) = 0;
  // Cancels a pending postAfter task; unknown or finished ids are ignored.
  virtual void cancel(TaskId id) = 0;
};

}  // namespace corva
