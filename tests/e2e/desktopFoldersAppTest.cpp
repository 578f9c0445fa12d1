// The real app started as a desktop starts it (no --data-dir): its log file goes to the state
// folder, its caches to the cache folder, and what an earlier version left in the data folder
// is moved there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "simProcess.h"
#include "support/appProcess.h"

namespace corva {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::AppProcess;
using namespace std::chrono_literals;

class DesktopFoldersAppTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim.started()) << sim.output(); }

  std::string home() const { return dir.path() + "/home"; }
  std::string dataFolder() const { return dir.path() + "/xdg-data/corvamall"; }
  std::string cacheFolder() const { return dir.path() + "/xdg-cache/corvamall"; }
  std::string stateFolder() const { return dir.path() + "/xdg-state/corvamall"; }

  void write(const std::string& path, const std::string& contents) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << contents;
  }
  // AppProcess always names a data folder (and its socket after it); this launcher drops it and
  // starts the app with its own HOME and XDG folders, as a desktop session would.
  std::string launcher() const {
    std::string path = dir.path() + "/desktop-start.sh";
    std::ofstream out(path);
    out << "#!/bin/sh\n"
        << "[ \"$1\" = --data-dir ] && shift 2\n"
        << "exec env HOME='" << home() << "' XDG_DATA_HOME='" << dir.path() << "/xdg-data'"
        << " XDG_CACHE_HOME='" << dir.path() << "/xdg-cache'"
        << " XDG_STATE_HOME='" << dir.path() << "/xdg-state' '" << CORVAMALL_PATH << "' \"$@\"\n";
    out.close();
    ::chmod(path.c_str(), 0700);
    return path;
  }
  static bool pageFinished(AppProcess& app) {
    auto answer =
        app.send({{"cmd", "eval"}, {"js", "location.protocol + ' ' + document.readyState"}});
    return answer && (*answer)["ok"] == true && (*answer)["value"] == "https: complete";
  }
  static bool hasLogFiles(const std::string& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.size() == 18 && name.ends_with(".txt")) return true;
    }
    return false;
  }
  static unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  test::SimProcess sim;
  test::TempDir dir;
};

TEST_F(DesktopFoldersAppTest, LogsAndCachesGoToTheDesktopFoldersAndTheOldLayoutMoves) {
  // What an earlier version kept in the data folder.
  const std::string image = std::string(32, 'a');
  write(dataFolder() + "/Documents/20251201101010.txt", "an earlier launch\n\n");
  write(dataFolder() + "/tmp/ImageCache/" + image, "an earlier image");
  write(dataFolder() + "/Library/Caches/WebKit/corvamall-earlier-entry", "an earlier record");
  fs::create_directories(home());

  AppProcess app({.binary = launcher(),
                  .dataDir = dir.path() + "/app",
                  .store = sim.storeUrl(),
                  .trustCert = sim.caFile().string()});
  ASSERT_TRUE(app.start()) << app.log();
  app.waitFor([&](const json& s) { return s["root"] == "UITabBarController" && pageFinished(app); },
              60s);
  ASSERT_TRUE(pageFinished(app)) << "the store page loads: " << app.log();
  EXPECT_EQ(app.send({{"cmd", "log"}, {"text", "an entry of this launch"}}).value_or(json())["ok"],
            true);
  const std::string launch = app.state()["settings"].value("UD_LOG_FLAG", "");
  ASSERT_EQ(launch.size(), 14u) << app.log();

  // This launch's log file is in the state folder, beside the moved one.
  EXPECT_EQ(test::readFile(stateFolder() + "/" + launch + ".txt"), "an entry of this launch\n\n");
  EXPECT_EQ(test::readFile(stateFolder() + "/20251201101010.txt"), "an earlier launch\n\n");
  EXPECT_FALSE(hasLogFiles(dataFolder() + "/Documents")) << "no log file in the data folder";
  // The caches are in the cache folder: the moved ones, and the engine's own.
  EXPECT_EQ(test::readFile(cacheFolder() + "/ImageCache/" + image), "an earlier image");
  EXPECT_EQ(test::readFile(cacheFolder() + "/WebKit/corvamall-earlier-entry"), "an earlier record");
  const std::string engineCache = cacheFolder() + "/WebKit/WebKitCache";
  for (auto end = std::chrono::steady_clock::now() + 20s;
       !fs::exists(engineCache) && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(fs::is_directory(engineCache)) << "the engine writes its cache there";
  EXPECT_FALSE(fs::exists(dataFolder() + "/Library/Caches")) << "and not in the data folder";
  EXPECT_FALSE(fs::exists(dataFolder() + "/tmp/ImageCache"));
  for (const std::string& folder : {cacheFolder(), stateFolder(), cacheFolder() + "/ImageCache"}) {
    EXPECT_EQ(modeOf(folder), 0700u) << folder;
  }
  EXPECT_NE(app.log().find("corvamall: moved " + dataFolder() + "/Documents to " + stateFolder() +
                           " (entries: 1)"),
            std::string::npos)
      << app.log();

  EXPECT_EQ(app.send({{"cmd", "quit"}}).value_or(json())["ok"], true);
  EXPECT_EQ(app.wait(), 0) << app.log();
  // What must last stays in the data folder.
  EXPECT_TRUE(fs::exists(test::settingsFilePath(dataFolder())));
}

}  // namespace
}  // namespace corva
