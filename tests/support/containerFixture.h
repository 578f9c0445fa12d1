// A started app for container tests: the delegate, its window with the tab-bar controller as
// root, and the loaded container on the fake web view.
#pragma once
#include <filesystem>
#include <memory>

#include "app/appDelegate.h"
#include "services/globalObject.h"
#include "support/appProcess.h"
#include "support/fakes.h"
#include "ui/uiAlertController.h"
#include "web/mainView.h"

namespace corva::test {

class ContainerFixture : public AppTest {
 protected:
  ContainerFixture() {
    services.paths.dataDir = dataDir.path();
    std::filesystem::create_directories(services.paths.documents());
    GlobalObject::sharedInstance()->getShareData()["SD_UDID"] = "UDID-1";
    app = std::make_unique<AppDelegate>(services);
    app->m_userDefaults = services.userDefaults.get();
  }
  // Builds the container as the intro's hand-over does, in a window.
  void openContainer() {
    app->window = std::make_shared<UIWindow>(Rect{0, 0, 375, 667});
    app->createMain();
    app->window->setRootViewController(app->m_tabBarController);
    container = app->mainView;
    container->view();
  }
  FakeWebView& web() { return *webViews.last; }
  UIAlertController* shownAlert() {
    return dynamic_cast<UIAlertController*>(
        app->window->rootViewController()->presentedViewController());
  }
  std::string shared(const std::string& key) {
    return GlobalObject::sharedInstance()->getShareDataForKey(key);
  }
  std::optional<std::string> setting(const std::string& key) {
    return services.userDefaults->stringForKey(key);
  }

  TempDir dataDir;
  std::unique_ptr<AppDelegate> app;
  std::shared_ptr<mainView> container;
};

}  // namespace corva::test
