// The real app under Xvfb: launch, persistence, URLs that open it, screenshots, quitting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "platform/value.h"
#include "support/appProcess.h"

namespace corva {
namespace {

using nlohmann::json;
using test::AppProcess;

// Each test gets a fresh TempDir, and its "data" subdirectory is the app's data directory, so
// settings, the device identifier and the socket never carry over from another test.
class LaunchTest : public ::testing::Test {
 protected:
  // Only the binary, the data directory and extra arguments are set; each extra argument (such as
  // an opening URL) goes after the app's own options.
  AppProcess::Config config(std::vector<std::string> extra = {}) {
    return {
        .binary = CORVAMALL_PATH, .dataDir = dir.path() + "/data", .extraArgs = std::move(extra)};
  }
  std::string settingsPath() const { return test::settingsFilePath(dir.path() + "/data"); }
  Dict readSettings() const { return test::readSettingsFile(dir.path() + "/data"); }
  // The parent directory is created first because the settings path does not exist before a first
  // launch; the temporary ofstream is closed at the end of the statement, so the file is complete
  // before any app reads it.
  void writeSettings(const Dict& d) const {
    std::filesystem::create_directories(std::filesystem::path(settingsPath()).parent_path());
    std::ofstream(settingsPath()) << toXmlPlist(Value(d));
  }
  // Starts, waits for the container to be the root, and quits; answers the last state.
  json runOnce(std::vector<std::string> extra = {}) {
    // EXPECT rather than ASSERT, so the state seen is still returned to the test even when a step
    // fails.
    AppProcess app(config(std::move(extra)));
    EXPECT_TRUE(app.start()) << app.log();
    json s = app.waitFor([](const json& s) { return s["root"] == "UITabBarController"; });
    EXPECT_EQ(s["root"], "UITabBarController") << app.log();
    // value_or(json()) turns a missing answer into null, so indexing it gives a failed comparison
    // instead of a crash.
    EXPECT_EQ(app.send({{"cmd", "quit"}}).value_or(json())["ok"], true);
    EXPECT_EQ(app.wait(), 0) << app.log();
    return s;
  }
  test::TempDir dir;
};

TEST_F(LaunchTest, FirstAndSecondLaunchPersistSettingsAndTheDeviceIdentifier) {
  json first = runOnce();
  EXPECT_EQ(first["settings"]["UD_FIRST_RUN"], "N");
  EXPECT_EQ(first["settings"]["UD_AUTO_LOGIN_FLAG"], "0");
  EXPECT_EQ(first["settings"]["UD_INTEGRATION_GUIDE_SHOW_FLAG"], "Y");
  std::string udid = first["keychain"]["UDID"];
  // Only the identifier's length is checked here; the next line checks that the shared store holds
  // the same value.
  EXPECT_EQ(udid.size(), 36u);
  EXPECT_EQ(first["shared"]["SD_UDID"], udid);

  Dict onDisk = readSettings();
  EXPECT_EQ(onDisk["UD_FIRST_RUN"], Value("N"));
  struct stat st {};
  ASSERT_EQ(stat(settingsPath().c_str(), &st), 0);
  // The mask keeps the permission bits only: read and write for the owner, nothing for group or
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A push identifier and other values written since survive the next launch.
  onDisk["UD_PUSH_ID"] = "a1b2c3d4";
  onDisk["UD_IS_GUIDE"] = "Y";
  writeSettings(onDisk);
  // UD_LOG_FLAG is derived from the launch time in seconds, so without this pause both runs could
  // get the same value and the check below would fail.
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the log name has second resolution
  json second = runOnce();
  EXPECT_EQ(second["settings"]["UD_PUSH_ID"], "a1b2c3d4");
  EXPECT_EQ(second["settings"]["UD_IS_GUIDE"], "Y");
  EXPECT_EQ(second["settings"]["UD_FIRST_RUN"], "N");
  EXPECT_NE(second["settings"]["UD_LOG_FLAG"], first["settings"]["UD_LOG_FLAG"]);
  EXPECT_EQ(second["keychain"]["UDID"], udid);
}

TEST_F(LaunchTest, AutomaticLoginSurvivesARestartOtherwiseTheLoginIsCleared) {
  writeSettings({{"UD_USER_ID", "kim"},
                 {"UD_USER_TOKEN", "t0k"},
                 {"UD_AUTO_LOGIN_FLAG", "1"},
                 {"UD_FIRST_RUN", "N"}});
  json s = runOnce();
  EXPECT_EQ(s["shared"]["SD_USER_ID"], "kim");
  EXPECT_EQ(readSettings()["UD_USER_ID"], Value("kim"));

  // This write replaces the whole file and leaves out UD_FIRST_RUN; with UD_AUTO_LOGIN_FLAG "0"
  // the start must empty both the stored user id and the token, not only the shared one.
  writeSettings({{"UD_USER_ID", "lee"}, {"UD_USER_TOKEN", "t0k"}, {"UD_AUTO_LOGIN_FLAG", "0"}});
  s = runOnce();
  EXPECT_EQ(s["shared"]["SD_USER_ID"], "");
  EXPECT_EQ(readSettings()["UD_USER_ID"], Value(""));
  EXPECT_EQ(readSettings()["UD_USER_TOKEN"], Value(""));
}

TEST_F(LaunchTest, CorruptSettingsAreMovedAsideAndTheAppStarts) {
  std::filesystem::create_directories(std::filesystem::path(settingsPath()).parent_path());
  // A truncated plist that the app cannot parse.
  std::ofstream(settingsPath()) << "<plist><dict><key>half";
  json s = runOnce();
  EXPECT_EQ(s["settings"]["UD_FIRST_RUN"], "N");
  int kept = 0;
  for (auto& e :
       std::filesystem::directory_iterator(std::filesystem::path(settingsPath()).parent_path())) {
    // Any file in the settings directory whose name contains ".corrupt-" counts. Exactly one such
    // file must exist and hold the original bytes, so the bad file is moved aside rather than
    // deleted or overwritten.
    if (e.path().filename().string().find(".corrupt-") != std::string::npos) {
      EXPECT_EQ(test::readFile(e.path().string()), "<plist><dict><key>half");
      ++kept;
    }
  }
  EXPECT_EQ(kept, 1);
}

TEST_F(LaunchTest, URLsThatOpenTheAppReachTheContainer) {
  // The URL is given as a command-line argument, as a launch by URL would pass it; the check below
  // expects its scheme to be rewritten to https.
  AppProcess app(config({"corvamall://m.corvadin.co.kr/estore/kr/ko/event?x=1"}));
  ASSERT_TRUE(app.start()) << app.log();
  app.waitFor([](const json& s) { return s["root"] == "UITabBarController"; });
  // The launch URL waits for the container, then loads.
  EXPECT_NE(
      app.log().find(
          "mainView::schemeReturnWebPage - url:https://m.corvadin.co.kr/estore/kr/ko/event?x=1"),
      std::string::npos)
      << app.log();

  // Through the channel, as the platform would deliver it.
  auto answer =
      app.send({{"cmd", "open"}, {"url", "corvamall://m.corvadin.co.kr/estore/kr/ko/cart"}});
  // Open answers with "result", not with the "ok" that other commands use.
  EXPECT_EQ(answer.value_or(json())["result"], true);
  // A second invocation forwards to the running instance.
  int status = test::runCommand({CORVAMALL_PATH, "--data-dir", dir.path() + "/data",
                                 "corvamall://m.corvadin.co.kr/estore/kr/ko/my"},
                                std::chrono::seconds(20));
  // The second process uses the same data directory, finds the running instance and exits 0 after
  // handing over its URL.
  EXPECT_EQ(status, 0);
  // Other hosts are logged and ignored.
  app.send({{"cmd", "open"}, {"url", "corvamall://evil.example/phish"}});
  app.state();
  std::string log = app.log();
  EXPECT_NE(log.find("schemeReturnWebPage - url:https://m.corvadin.co.kr/estore/kr/ko/cart"),
            std::string::npos);
  EXPECT_NE(log.find("schemeReturnWebPage - url:https://m.corvadin.co.kr/estore/kr/ko/my"),
            std::string::npos)
      << log;
  // The foreign host must never reach the page-loading step at all.
  EXPECT_EQ(log.find("schemeReturnWebPage - url:https://evil.example"), std::string::npos);
  app.send({{"cmd", "quit"}});
  EXPECT_EQ(app.wait(), 0);
}

TEST_F(LaunchTest, ScreenshotsAndChannelErrors) {
  AppProcess app(config());
  ASSERT_TRUE(app.start()) << app.log();
  json s = app.waitFor([](const json& s) { return s["root"] == "UITabBarController"; });
  EXPECT_EQ(s["views"]["class"], "UIWindow");
  // The window's default frame is 375 by 667 points.
  EXPECT_EQ(s["views"]["frame"], json({0.0, 0.0, 375.0, 667.0}));
  std::string png = dir.path() + "/main.png";
  auto shot = app.send({{"cmd", "screenshot"}, {"path", png}});
  ASSERT_EQ(shot.value_or(json())["ok"], true) << shot.value_or(json()).dump();
  std::ifstream in(png, std::ios::binary);
  // A PNG file starts with one non-text byte and then "PNG", so bytes 1 to 3 are compared.
  char magic[8] = {};
  in.read(magic, 8);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");

  // The bad requests are a non-object, an unknown command, a tap without a title, a tap on a title
  // that does not exist and an unknown lifecycle event. Each must get an answer, with ok false and
  // a string error, so the channel stays open.
  for (json bad : {json("text"), json({{"cmd", "nope"}}), json({{"cmd", "tap"}}),
                   json({{"cmd", "tap"}, {"title", "없는 버튼"}}),
                   json({{"cmd", "lifecycle"}, {"event", "explode"}})}) {
    auto answer = app.send(bad);
    ASSERT_TRUE(answer) << bad.dump();
    EXPECT_EQ((*answer)["ok"], false) << bad.dump();
    EXPECT_TRUE((*answer)["error"].is_string());
  }
  // Each of the four known lifecycle events is accepted, sent in this order.
  for (const char* event : {"resign", "background", "foreground", "active"}) {
    EXPECT_EQ(app.send({{"cmd", "lifecycle"}, {"event", event}}).value_or(json())["ok"], true);
  }
  struct stat st {};
  ASSERT_EQ(stat(app.socketPath().c_str(), &st), 0);
  // Only the owner may connect to the automation socket.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A plain SIGTERM is a normal quit and must end with status 0.
  app.kill(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
}

// A file where the automation socket should go is left alone, and the app does not run on
// without the channel it was asked for.
TEST_F(LaunchTest, AnAutomationPathThatIsNotASocketEndsTheStart) {
  std::filesystem::create_directories(dir.path() + "/data");
  const std::string file = dir.path() + "/precious.txt";
  std::ofstream(file) << "keep me";
  // The app is run through the shell so its output lands in out.log; std::system returns a wait
  // status, which is decoded below.
  const std::string command = std::string(CORVAMALL_PATH) + " --data-dir '" + dir.path() +
                              "/data' --automation '" + file + "' >'" + dir.path() +
                              "/out.log' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  // Exit status 2 means the start was refused when the automation path was not a socket; the file
  // itself must stay untouched.
  EXPECT_EQ(WEXITSTATUS(status), 2);
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "keep me");
  std::ifstream log(dir.path() + "/out.log");
  std::string out((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(out.find("exists and is not a socket"), std::string::npos) << out;
  // Control: a free path gives a channel.
  AppProcess app(config());
  // The default config lets the fixture choose the socket path.
  EXPECT_TRUE(app.start()) << app.log();
}

}  // namespace
}  // namespace corva
