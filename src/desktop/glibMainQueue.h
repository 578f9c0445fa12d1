// The main queue and the clock on the GLib main loop.
#pragma once
#include <glib.h>

#include <map>

#include "platform/mainQueue.h"

namespace corva {

class GlibMainQueue : public MainQueue, public Clock {
 public:
  GlibMainQueue();
  ~GlibMainQueue() override;
  void post(std::function<void()> task) override;
  TaskId postAfter(Duration delay, std::function<void()> task) override;
  void cancel(TaskId id) override;
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }

 private:
  struct Pending;
  static gboolean run(gpointer data);
  static void destroy(gpointer data);
  GMainContext* m_context;
  std::map<TaskId, guint> m_sources;  // main thread only
  TaskId m_next = 1;
};

}  // namespace corva
