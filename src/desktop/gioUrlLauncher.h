// Opens URLs with the desktop's default handlers; or, for tests, only records them.
#pragma once
#include "platform/urlLauncher.h"

namespace corva {

class GioUrlLauncher : public UrlLauncher {
 public:
  // `recordOnly`: launch nothing and answer failure, so failure paths can be seen.
  explicit GioUrlLauncher(bool recordOnly) : m_recordOnly(recordOnly) {}
  void openURL(const std::string& url, std::function<void(bool)> completion) override;

 private:
  bool m_recordOnly;
};

}  // namespace corva
