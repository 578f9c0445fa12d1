/*
 * Checks each URL's scheme against a fixed list before passing the URL to the wrapped platform
 * launcher. It also keeps a bounded, ordered record of the accepted URLs, and fills in each result
 * when the platform answers. A URL that cannot be parsed, or whose scheme is not listed, is
 * refused without being recorded.
 */
#include "services/safeLauncher.h"

#include "platform/log.h"
#include "platform/url.h"

namespace corva {

bool SafeLauncher::isAllowedScheme(const std::string& url) {
  auto parsed = Url::parse(url);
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
    if (completion) completion(false);
    return;
  }
  // When the record is full, the oldest entry leaves and `m_dropped` counts it.
  if (m_opened.size() == kKeptHandOffs) {
    m_opened.erase(m_opened.begin());
    ++m_dropped;
  }
  // Each hand-off's number counts from construction. With dropped 3 and 99 entries left after the
  // erase, this one is 102 and sits at index 102 − 3 = 99.
  size_t sequence = m_dropped + m_opened.size();
  m_opened.push_back({url, std::nullopt});
  m_platform.openURL(url, [this, sequence, completion = std::move(completion)](bool success) {
    // An answer for a hand-off that has left the record is not recorded.
    if (sequence >= m_dropped) m_opened[sequence - m_dropped].result = success;
    if (completion) completion(success);
  });
}

}  // namespace corva
