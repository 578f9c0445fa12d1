// What the intro needs of the app once the gate lets the start go on: the container made and
// shown. The application delegate conforms; reached through
// UIApplication::shared().delegateAs<StartupHost>().
#pragma once

namespace corva {

class StartupHost {
 public:
  virtual ~StartupHost() = default;
  virtual void createMain() = 0;
  virtual void showMain() = 0;
};

}  // namespace corva
