// The marketing-push consent as the app keeps it: the settings screen's switch and the site's
// consent messages change it. The application delegate conforms; reached through
// UIApplication::shared().delegateAs<PushConsent>().
#pragma once

namespace corva {

class PushConsent {
 public:
  virtual ~PushConsent() = default;
  virtual void onSettingPush() = 0;
  virtual void offSettingPush() = 0;
};

}  // namespace corva
