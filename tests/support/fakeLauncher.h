// A URL launcher for unit tests: records what it is asked to open and reports back on the queue.
#pragma once
#include <string>
#include <vector>

#include "platform/mainQueue.h"
#include "platform/urlLauncher.h"

namespace corva::test {

class FakeLauncher : public UrlLauncher {
 public:
  explicit FakeLauncher(MainQueue& queue) : m_queue(queue) {}
  void openURL(const std::string& url, std::function<void(bool)> completion) override {
    opened.push_back(url);
    m_queue.post([completion = std::move(completion), ok = succeeds] {
      if (completion) completion(ok);
    });
  }
  std::vector<std::string> opened;
  bool succeeds = true;

 private:
  MainQueue& m_queue;
};

}  // namespace corva::test
