// Fakes of the platform ports for unit tests, and a fixture that installs them.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log.h"
#include "services/services.h"
#include "support/backgroundTasks.h"
#include "support/fakeWebView.h"

namespace corva::test {

// A manual main queue on a virtual clock: nothing runs until the test says so.
class ManualQueue : public MainQueue, public Clock {
 public:
  explicit ManualQueue(std::chrono::system_clock::time_point start =
                           std::chrono::system_clock::from_time_t(1765000000))
      : m_now(start) {}
  void post(std::function<void()> task) override { postAfter(Duration(0), std::move(task)); }
  TaskId postAfter(Duration delay, std::function<void()> task) override;
  void cancel(TaskId id) override;
  std::chrono::system_clock::time_point now() const override {
    std::lock_guard lock(m_lock);
    return m_now;
  }

  // Runs every task that is due now, including those they post for now.
  void runUntilIdle();
  // Moves the clock forward, running tasks in order of due time as it passes them.
  void advance(Duration d);
  size_t pending() const {
    std::lock_guard lock(m_lock);
    return m_tasks.size();
  }

 private:
  struct Task {
    std::chrono::system_clock::time_point due;
    TaskId id;
    std::function<void()> fn;
  };
  bool runOne(std::chrono::system_clock::time_point limit);
  // post() may come from any thread (as the port allows); tasks run on the test's thread.
  mutable std::mutex m_lock;
  std::chrono::system_clock::time_point m_now;
  std::vector<Task> m_tasks;
  TaskId m_next = 1;
};

class FakeDevice : public Device {
 public:
  std::string identifierForVendor() override { return nextVendorId; }
  std::string machine() override { return machineName; }
  std::string systemVersion() override { return version; }
  Rect screenBounds() override { return bounds; }
  int statusBarOrientation() override { return orientation; }

  std::string nextVendorId = "11111111-2222-3333-4444-555555555555";
  std::string machineName = "x86_64";
  std::string version = "17.0";
  Rect bounds{0, 0, 375, 667};
  int orientation = 1;
};

class FakeKeychain : public KeychainItemStore {
 public:
  KeychainRead read(const std::string& id) override {
    if (unreadable) return KeychainRead::unreadable(*unreadable);
    auto it = items.find(id);
    if (it == items.end()) return KeychainRead::absent();
    return KeychainRead::found(it->second);
  }
  bool setSecretText(const std::string& id, const std::string& text) override {
    ++writes;
    if (unreadable) return false;
    items[id] = text;
    return true;
  }
  std::map<std::string, std::string> items;
  int writes = 0;
  std::optional<std::string> unreadable;  // set: every read fails with this reason
};

// Settings kept in memory; `stored` is what a restart would load.
class MemorySettings : public SettingsBackend {
 public:
  Dict load() override { return stored; }
  bool save(const Dict& contents) override {
    ++saves;
    stored = contents;
    return true;
  }
  Dict stored;
  int saves = 0;
};

// Captures diagnostic lines while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  bool contains(const std::string& text) const;
  size_t count(const std::string& text) const;
  std::vector<std::string> lines;
};

// Installs fresh fakes as the app's services, and resets the singletons between cases.
class AppTest : public ::testing::Test {
 protected:
  AppTest();
  ~AppTest() override;
  // Drops the in-memory state as a process end would; settings and keychain survive.
  void restart();

  ManualQueue queue;
  FakeDevice device;
  FakeKeychain keychain;
  std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
  FakeWebViewFactory webViews{queue};
  // Background work runs on a thread while the test waits: nothing races the manual queue.
  BackgroundTasks background;
  Services services;
};

}  // namespace corva::test
