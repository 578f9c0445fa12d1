// The one way URLs leave the app for the desktop: a scheme allowlist in front of the
// platform's launcher, and a record of the URLs handed over (the last kKeptHandOffs), in order,
// with their results.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/urlLauncher.h"

namespace corva {

class SafeLauncher : public UrlLauncher {
 public:
  struct Opened {
    std::string url;
    std::optional<bool> result;  // absent until the platform answered
  };
  static constexpr size_t kKeptHandOffs = 100;
  explicit SafeLauncher(UrlLauncher& platform) : m_platform(platform) {}
  // Refused schemes are logged and answered false, never handed on.
  void openURL(const std::string& url, std::function<void(bool)> completion) override;
  const std::vector<Opened>& opened() const { return m_opened; }

  // https, http, mailto, tel, sms and the companion-app schemes.
  static bool isAllowedScheme(const std::string& url);

 private:
  UrlLauncher& m_platform;
  std::vector<Opened> m_opened;
  size_t m_dropped = 0;  // hand-offs no longer in the record, oldest first
};

}  // namespace corva
