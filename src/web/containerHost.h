// What the container needs of the app around it. The application delegate conforms; the
// container reaches it through UIApplication::shared().delegateAs<ContainerHost>().
#pragma once
#include <nlohmann/json.hpp>
#include <optional>

#include "web/sessionEffects.h"

namespace corva {

class UIViewController;

class ContainerHost {
 public:
  virtual ~ContainerHost() = default;
  // The site's login hand-off (a login object, or none when it did not parse).
  virtual void setEcLogin(const std::optional<nlohmann::json>& login) = 0;
  // After every finished page load: once per installation, the page's consent popup.
  virtual void procRegisterPush() = 0;
  virtual void showPushSetting() = 0;
  virtual void selectTabBarIndex(long index) = 0;
  // The login and logout effects in arrival order (the container's logout goes here too).
  virtual SessionEffects& sessionEffects() = 0;
  // The window's root, over which alerts are presented; nullptr before there is one.
  virtual UIViewController* rootViewController() = 0;
};

}  // namespace corva
