/*
 * Hands a URL to the platform launcher only when its scheme is on a fixed list. Each URL handed on
 * is recorded, and its outcome is filled in when the platform answers.
 */
#include "app/safeLauncher.h"

#include "platform/log.h"
#include "platform/url.h"

namespace corva {

bool SafeLauncher::isAllowedScheme(const std::string& url) {
  auto parsed = Url::parse(url);
  // A URL that cannot be parsed is refused.
  if (!parsed) return false;
  static const char* allowed[] = {"https", "http",        "mailto",    "tel",
                                  "sms",   "corvamallcn", "corvadincn"};
  for (const char* scheme : allowed) {
    if (parsed->scheme == scheme) return true;
  }
  return false;
}

void SafeLauncher::openURL(const std::string& url, std::function<void(bool)> completion) {
  if (!isAllowedScheme(url)) {
    diag(">>>>>> %s - refused, not a scheme the app hands on: %s", "SafeLauncher::openURL",
         url.c_str());
    // A refusal still answers the completion, with false.
    if (completion) completion(false);
    return;
  }
  // The record's index is kept rather than a reference, because later push_back calls may move the
  // vector's elements.
  size_t index = m_opened.size();
  m_opened.push_back({url, std::nullopt});
  m_platform.openURL(url, [this, index, completion = std::move(completion)](bool success) {
    m_opened[index].result = success;
    if (completion) completion(success);
  });
}

}  // namespace corva
