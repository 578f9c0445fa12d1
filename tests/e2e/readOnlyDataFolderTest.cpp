// The real app on a data folder that cannot be written: it starts, shows the store's page, tells
// the user once, and keeps the same device identifier from launch to launch.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "services/globalObject.h"
#include "simProcess.h"
#include "support/appProcess.h"

namespace corva {
namespace {

using nlohmann::json;
using test::AppProcess;
using namespace std::chrono_literals;

constexpr const char* kNotice = "설정을 저장할 수 없습니다. 저장 공간을 확인해 주세요.";

// Tests may run as root, whom a folder's mode does not stop: the app runs in a mount namespace
// of its own (an unprivileged user namespace) where its data folder is a read-only bind mount.
class ReadOnlyDataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.started()) << sim.output();
    if (test::runCommand({"/usr/bin/unshare", "-rm", "/bin/true"}, 10s) != 0) {
      GTEST_SKIP() << "no user namespaces here: a read-only bind mount cannot be made";
    }
    std::filesystem::create_directories(dataDir());
  }
  std::string dataDir() const { return dir.path() + "/data"; }
  // A launcher that mounts the data folder read-only (or, for the control, leaves it) and then
  // starts the real app with the arguments it was given.
  std::string launcher(bool readOnly) const {
    std::string path = dir.path() + (readOnly ? "/read-only.sh" : "/writable.sh");
    std::ofstream out(path);
    out << "#!/bin/sh\n"
        << "exec /usr/bin/unshare -rm /bin/sh -c '"
        << (readOnly ? "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && " : "")
        << "exec \"$@\"' '" << dataDir() << "' '" << CORVAMALL_PATH << "' \"$@\"\n";
    out.close();
    ::chmod(path.c_str(), 0700);
    return path;
  }
  AppProcess::Config config(bool readOnly) {
    return {.binary = launcher(readOnly),
            .dataDir = dataDir(),
            .store = sim.storeUrl(),
            .trustCert = sim.caFile().string(),
            .logPath = dir.path() + (readOnly ? "/read-only.log" : "/writable.log")};
  }
  static bool pageFinished(AppProcess& app) {
    auto answer =
        app.send({{"cmd", "eval"}, {"js", "location.protocol + ' ' + document.readyState"}});
    return answer && (*answer)["ok"] == true && (*answer)["value"] == "https: complete";
  }
  static size_t noticesIn(const json& state) {
    size_t n = 0;
    for (const auto& alert : state["alerts"]) n += alert.value("message", "") == kNotice;
    return n;
  }
  // One run: the store page, then the notice (or, when `expectNotice` is false, a while without
  // one); answers the app's device identifier.
  std::string runOnce(bool readOnly, bool expectNotice) {
    AppProcess app(config(readOnly));
    EXPECT_TRUE(app.start()) << app.log();
    app.waitFor(
        [&](const json& s) { return s["root"] == "UITabBarController" && pageFinished(app); }, 60s);
    EXPECT_TRUE(pageFinished(app)) << "the store page loads: " << app.log();
    std::string udid;
    if (expectNotice) {
      json s = app.waitFor([](const json& s) { return noticesIn(s) > 0; }, 30s);
      EXPECT_EQ(noticesIn(s), 1u) << app.log();
      for (const auto& alert : s["alerts"]) {
        if (alert["message"] == kNotice) {
          EXPECT_EQ(alert["title"], "");
          EXPECT_EQ(alert["buttons"], json::array({"확인"}));
        }
      }
      EXPECT_EQ(app.send({{"cmd", "tap"}, {"title", "확인"}}).value_or(json())["ok"], true);
      // More saves fail (a reload runs the page-load flow again): the notice stays away.
      app.send({{"cmd", "open"}, {"url", sim.storeUrl() + "/estore/kr/ko"}});
      app.waitFor([&](const json&) { return pageFinished(app); }, 30s);
      std::this_thread::sleep_for(3s);
      EXPECT_EQ(noticesIn(app.state()), 0u) << "once per run";
    } else {
      std::this_thread::sleep_for(3s);
      EXPECT_EQ(noticesIn(app.state()), 0u) << "nothing to tell on a good day";
    }
    udid = app.state()["shared"].value("SD_UDID", "");
    app.send({{"cmd", "quit"}});
    app.wait();
    return udid;
  }

  test::SimProcess sim;
  test::TempDir dir;
};

TEST_F(ReadOnlyDataFolderTest, StartsShowsTheStoreTellsOnceAndKeepsItsIdentifier) {
  std::string first = runOnce(true, true);
  EXPECT_EQ(first.size(), 36u);
  EXPECT_TRUE(std::filesystem::is_empty(dataDir())) << "nothing was written";
  std::string second = runOnce(true, true);
  EXPECT_EQ(second, first) << "the same identifier on the next launch";

  std::ifstream machine("/etc/machine-id");
  std::string machineId;
  if (machine >> machineId) {
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath(dataDir().c_str(), resolved), nullptr);
    EXPECT_EQ(first,
              GlobalObject::deriveDeviceIdentifier(machineId, "com.corvatrade.corvamall", resolved))
        << "derived from this machine and folder";
  }
}

// The control: the same launcher without the read-only mount shows no notice and stores a
// random identifier of its own.
TEST_F(ReadOnlyDataFolderTest, ControlAWritableFolderShowsNothing) {
  std::string udid = runOnce(false, false);
  EXPECT_EQ(udid.size(), 36u);
  EXPECT_TRUE(std::filesystem::exists(test::settingsFilePath(dataDir())));
  EXPECT_EQ(runOnce(false, false), udid) << "kept by the keychain";
}

}  // namespace
}  // namespace corva
