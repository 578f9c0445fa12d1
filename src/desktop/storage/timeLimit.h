// A GCancellable that cancels itself when a time limit passes: bounds libsecret's blocking calls
// (which run a private loop of their own) without a main loop of ours.
#pragma once
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "desktop/gref.h"

namespace corva {

class TimeLimit {
 public:
  explicit TimeLimit(std::chrono::milliseconds limit)
      : m_cancellable(GRef<GCancellable>::adopt(g_cancellable_new())) {
    m_watch = std::thread([this, limit] {
      std::unique_lock lock(m_lock);
      if (!m_ended.wait_for(lock, limit, [this] { return m_finished; })) {
        g_cancellable_cancel(m_cancellable.get());
      }
    });
  }
  ~TimeLimit() {
    {
      std::lock_guard lock(m_lock);
      m_finished = true;
    }
    m_ended.notify_one();
    m_watch.join();
  }
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;

  GCancellable* cancellable() const { return m_cancellable.get(); }
  bool expired() const { return g_cancellable_is_cancelled(m_cancellable.get()); }

 private:
  GRef<GCancellable> m_cancellable;
  std::mutex m_lock;
  std::condition_variable m_ended;
  bool m_finished = false;
  std::thread m_watch;
};

}  // namespace corva
