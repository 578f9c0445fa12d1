/*
 * Builds the start-up test fixture: a private temp folder for resources and data, a pinned time
 * zone, and helpers for reading what the start-up code left behind. The constructor adds HTTP,
 * image, launcher and exit fakes to the services that AppTest already installs. launch() then
 * builds the app delegate and scene in platform order. The destructor drops both and removes the
 * folder. VersionManager's shared instance is reset on both ends so one case's state cannot reach
 * the next.
 */
#include "support/startupFixture.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "startup/versionManager.h"
#include "ui/uiApplication.h"

namespace corva::test {
namespace {

UIButton* findButton(UIView& view, const std::string& title) {
  // Pre-order depth-first search, so the view itself is checked before its children and the first
  // match wins.
  if (auto* b = dynamic_cast<UIButton*>(&view); b && b->title() == title) return b;
  for (const auto& child : view.subviews()) {
    if (UIButton* found = findButton(*child, title)) return found;
  }
  return nullptr;
}

}  // namespace

TimeZoneScope::TimeZoneScope(const std::string& zone) {
  // Remembers whether TZ was set at all, so the destructor can unset it rather than set it to an
  // empty string.
  if (const char* old = std::getenv("TZ")) {
    m_had = true;
    m_old = old;
  }
  set(zone);
}

TimeZoneScope::~TimeZoneScope() {
  if (m_had) {
    setenv("TZ", m_old.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // tzset() makes localtime and mktime pick up the changed TZ. Without it they may keep the old
  // zone.
  tzset();
}

void TimeZoneScope::set(const std::string& zone) {
  setenv("TZ", zone.c_str(), 1);
  tzset();
}

StartupTest::StartupTest() {
  std::string pattern = (std::filesystem::temp_directory_path() / "startupTest.XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer itself, so the pattern string holds the created
  // folder name.
  tempDir = mkdtemp(pattern.data());
  resourceDir = tempDir + "/resources";
  std::filesystem::create_directories(resourceDir);
  std::filesystem::create_directories(tempDir + "/data/Documents");

  info = Dict{{"CFBundleIdentifier", "com.corvatrade.corvamall"},
              {"CFBundleVersion", "320"},
              {"CFBundleShortVersionString", "3.2.0"},
              {"CorvaStoreHost", "m.corvadin.co.kr"}};
  services.bundle = Bundle(info, resourceDir);
  services.paths.dataDir = tempDir + "/data";
  services.http = &http;
  services.imageCodec = &codec;
  services.launcher = &launcher;
  // Exits are recorded instead of ending the test process.
  services.exitProcess = [this](int status) { exits.push_back(status); };
  VersionManager::resetSharedInstance();
}

StartupTest::~StartupTest() {
  // The scene and app are dropped before the version manager reset and the folder removal, so they
  // cannot touch either afterwards.
  scene.reset();
  app.reset();
  VersionManager::resetSharedInstance();
  std::error_code ec;
  // The error_code overload does not throw, so a failed cleanup cannot fail the destructor.
  std::filesystem::remove_all(tempDir, ec);
}

void StartupTest::launch() {
  // The bundle is rebuilt from `info` here, so a test may edit `info` after construction and
  // before launch.
  services.bundle = Bundle(info, resourceDir);
  app = std::make_unique<AppDelegate>(services);
  // A failed launch assert returns from launch() before the scene is created.
  ASSERT_TRUE(app->didFinishLaunchingWithOptions({}));
  scene = std::make_unique<SceneDelegate>(services);
  scene->willConnectToSession(UIScene{});
}

void StartupTest::writeResource(const std::string& name, const Bytes& content) {
  std::ofstream out(resourceDir + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
}

std::string StartupTest::localDate(int days) const {
  std::time_t now = std::chrono::system_clock::to_time_t(queue.now());
  std::tm t{};
  localtime_r(&now, &t);
  // mktime normalises day overflow, e.g. the 31st plus one day becomes the 1st of the next month.
  t.tm_mday += days;
  t.tm_hour = 12;  // away from any daylight-saving jump
  // With -1, mktime decides whether daylight saving applies on the moved date.
  t.tm_isdst = -1;
  std::time_t moved = std::mktime(&t);
  localtime_r(&moved, &t);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &t);
  return text;
}

HttpResponse StartupTest::versionAnswer(const std::string& date, const std::string& extra) {
  // `extra` is inserted just before the closing brace, so it must start with a comma (the default
  // does).
  return test::reply(
      200, R"({"code":200,"version":"3.2.1","updateStartDate":")" + date + "\"" + extra + "}");
}

UIButton* StartupTest::button(const std::string& title) {
  UIWindow* window = UIApplication::shared().keyWindow;
  return window ? findButton(*window, title) : nullptr;
}

std::string StartupTest::readFile(const std::string& path) const {
  std::ifstream in(path, std::ios::binary);
  // Returns the marker "<absent>" so a missing file compares as a distinct value instead of an
  // empty one.
  if (!in) return "<absent>";
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string StartupTest::rootName() const {
  if (!app || !app->window || !app->window->rootViewController()) return "<none>";
  return app->window->rootViewController()->className();
}

}  // namespace corva::test
