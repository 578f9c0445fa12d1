// Hands URLs to the desktop (the default browser, mail, phone or another app).
#pragma once
#include <functional>
#include <string>

namespace corva {

// Called on the main thread; `completion(success)` runs later on the main queue, exactly once.
// Implementations refuse schemes outside their allowlist (completion(false)).
class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  virtual void openURL(const std::string& url, std::function<void(bool success)> completion) = 0;
};

}  // namespace corva
