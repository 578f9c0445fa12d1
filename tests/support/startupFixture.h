// A fixture for the start-up gate: the app's fakes plus HTTP, images, the URL launcher, process
// exit, deterministic background work, a data folder and packaged resources of its own.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/appDelegate.h"
#include "app/sceneDelegate.h"
#include "support/backgroundTasks.h"
#include "support/fakeHttp.h"
#include "support/fakeImageCodec.h"
#include "support/fakeLauncher.h"
#include "support/fakes.h"

namespace corva::test {

// Sets the process's time zone while alive (the device's zone for dates).
class TimeZoneScope {
 public:
  explicit TimeZoneScope(const std::string& zone);
  ~TimeZoneScope();
  void set(const std::string& zone);

 private:
  bool m_had = false;
  std::string m_old;
};

class StartupTest : public AppTest {
 protected:
  StartupTest();
  ~StartupTest() override;

  // Launches as the platform would: delegate, launch sequence, then the scene with the intro.
  void launch();
  // Writes a packaged resource file.
  void writeResource(const std::string& name, const Bytes& content);
  // "yyyy-MM-dd" of the virtual clock's day plus `days`, in the current time zone.
  std::string localDate(int days) const;
  // A version answer deciding as `date` says, for server version 3.2.1 against 3.2.0.
  static HttpResponse versionAnswer(
      const std::string& date,
      const std::string& extra = R"(,"storeUrl":"https://apps.example.com/app/id1")");
  // The first button titled `title` in the key window, or nullptr.
  UIButton* button(const std::string& title);
  std::string readFile(const std::string& path) const;
  std::string splashPath() const { return services.paths.documents() + "/new_splash.png"; }
  std::string rootName() const;

  TimeZoneScope zone{"Asia/Seoul"};
  FakeHttp http{queue};
  FakeImageCodec codec;
  FakeLauncher launcher{queue};
  BackgroundTasks background;
  std::vector<int> exits;
  std::string tempDir;
  std::string resourceDir;
  Dict info;
  std::unique_ptr<AppDelegate> app;
  std::unique_ptr<SceneDelegate> scene;
};

}  // namespace corva::test
