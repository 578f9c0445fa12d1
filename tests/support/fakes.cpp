/*
 * Implements the manual queue, log capture and the AppTest fixture. ManualQueue keeps tasks with a
 * due time and an id. runOne() picks the earliest task and runs it outside the lock, so a task may
 * post more tasks. runUntilIdle() and advance() both loop over runOne(). AppTest points the
 * services at its fakes and resets singletons. Its destructor reverses that setup.
 */
#include "support/fakes.h"

#include <algorithm>

#include "services/globalObject.h"
#include "ui/uiApplication.h"
#include "ui/uiView.h"

namespace corva::test {

MainQueue::TaskId ManualQueue::postAfter(Duration delay, std::function<void()> task) {
  std::lock_guard lock(m_lock);
  // Ids only grow, so among tasks due at the same time the earlier post runs first.
  TaskId id = m_next++;
  m_tasks.push_back({m_now + delay, id, std::move(task)});
  return id;
}

void ManualQueue::cancel(TaskId id) {
  std::lock_guard lock(m_lock);
  std::erase_if(m_tasks, [id](const Task& t) { return t.id == id; });
}

bool ManualQueue::runOne(std::chrono::system_clock::time_point limit) {
  Task task;
  {
    std::lock_guard lock(m_lock);
    auto it = std::min_element(m_tasks.begin(), m_tasks.end(), [](const Task& a, const Task& b) {
      return a.due != b.due ? a.due < b.due : a.id < b.id;
    });
    if (it == m_tasks.end() || it->due > limit) return false;
    task = std::move(*it);
    m_tasks.erase(it);
    // The clock only moves forward, to the task's due time, so a task sees the time it was
    // scheduled for.
    if (task.due > m_now) m_now = task.due;
  }
  // Running outside the lock lets the task post or cancel without deadlock.
  task.fn();
  return true;
}

void ManualQueue::runUntilIdle() {
  // The limit is read again on each pass, so zero-delay tasks posted by running tasks also run.
  // Delayed tasks wait for advance().
  while (runOne(now())) {
  }
}

void ManualQueue::advance(Duration d) {
  auto end = now() + d;
  while (runOne(end)) {
  }
  std::lock_guard lock(m_lock);
  // Example: at t, advance(5s) with tasks at t+2s and t+7s runs the first one at t+2s, then sets
  // the clock to t+5s and leaves the other pending.
  m_now = end;
}

LogCapture::LogCapture() {
  setLogSink([this](const std::string& line) { lines.push_back(line); });
}

LogCapture::~LogCapture() { setLogSink(nullptr); }

bool LogCapture::contains(const std::string& text) const { return count(text) > 0; }

size_t LogCapture::count(const std::string& text) const {
  // Counts lines that contain the text, not how often it occurs.
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(text) != std::string::npos;
  }));
}

AppTest::AppTest() {
  services.queue = &queue;
  // One ManualQueue is both the main queue and the clock, so timers and now() share the virtual
  // time.
  services.clock = &queue;
  services.device = &device;
  services.keychain = &keychain;
  services.userDefaults = std::make_shared<UserDefaults>(settings);
  services.bundle = Bundle(Dict{{"CFBundleIdentifier", "com.corvatrade.corvamall"},
                                {"CFBundleVersion", "1"},
                                {"CFBundleShortVersionString", "1.0.0"},
                                {"CorvaStoreHost", "m.corvadin.co.kr"}},
                           CORVAMALL_TEST_RESOURCES);
  services.paths.dataDir = "/nonexistent-data";
  services.webViews = &webViews;
  Services::install(&services);
  UIApplication::reset();
  UIApplication::shared().device = &device;
  UIView::setAnimationQueue(&queue);
}

AppTest::~AppTest() {
  // The global object goes first, while the services it may use are still installed.
  GlobalObject::killInstance();
  UIApplication::reset();
  UIView::setAnimationQueue(nullptr);
  Services::install(nullptr);
}

void AppTest::restart() {
  GlobalObject::killInstance();
  UIApplication::reset();
  UIApplication::shared().device = &device;
  // New UserDefaults over the same settings backend, so only what was saved survives the restart.
  // The keychain object is kept as is.
  services.userDefaults = std::make_shared<UserDefaults>(settings);
}

}  // namespace corva::test
