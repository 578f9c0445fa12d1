// A desktop notification's action, which anyone on the session bus can call: only the id that
// the app's own notification carried brings up a push, and only the push that really arrived.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <thread>

#include "pushAppFixture.h"

namespace corva {
namespace {

using nlohmann::json;
using test::FakeNotifications;
using test::SteadyClock;
using namespace std::chrono_literals;

const std::string kForgedText = "위조된 알림";

class NotificationActionTest : public test::PushAppTest {
 protected:
  // The app, its window not in front, sends a desktop notification on GNOME Shell's interface;
  // what the shell received.
  json notifiedPush(FakeNotifications& notifications, const std::string& title) {
    EXPECT_TRUE(notifications.waitReady());
    startApp();
    waitForContainer();
    dismissNotice();
    app->waitFor([](const json& s) { return s["push"]["ready"] == true; });
    EXPECT_TRUE(waitForStream());
    return pushToTheDesktop(notifications, title, "출고되었습니다", "/estore/kr/ko/order");
  }
  size_t count(const std::string& text) const {
    const std::string log = app->log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // Waits until the log holds `text` more than `before` times.
  bool waitForLog(const std::string& text, size_t before) const {
    for (auto end = SteadyClock::now() + 10s; SteadyClock::now() < end;
         std::this_thread::sleep_for(50ms)) {
      if (count(text) > before) return true;
    }
    return false;
  }
  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
};

struct Forgery {
  const char* name;
  std::string target;
  std::string logged;  // the app's refusal
};

std::vector<Forgery> forgeries(const std::string& realId) {
  std::string upper = realId;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string madeUp = realId;
  madeUp[0] = madeUp[0] == '0' ? '1' : '0';
  const std::string refused = "claimNotification - refused: ";
  return {
      {"a payload", json{{"aps", {{"alert", kForgedText}}}}.dump(), refused + "a payload"},
      {"a payload naming a message", json{{"aps", {{"alert", kForgedText}}}, {"i", 1}}.dump(),
       refused + "a payload"},
      {"a made-up id", madeUp, refused + "no pending push " + madeUp.substr(0, 8)},
      {"the real id in capitals", upper, refused + "a malformed target"},
      {"a path", "../../Library/Preferences/com.corvatrade.corvamall",
       refused + "a malformed target"},
      {"the real file's name", realId + ".json", refused + "a malformed target"},
  };
}

TEST_F(NotificationActionTest, OnlyTheNotificationsOwnIdShowsItsPush) {
  FakeNotifications notifications(dir.path() + "/notify.log", FakeNotifications::Gtk);
  json sent = notifiedPush(notifications, "배송");
  ASSERT_TRUE(sent.is_object());
  // What crossed the bus names the push; the push itself waits in the data folder.
  const std::string id = sent.value("id", "");
  ASSERT_EQ(id.size(), 32u) << sent.dump();
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(sent["default-action"], "app.open-push");
  EXPECT_EQ(sent["default-action-target-type"], "s");
  EXPECT_EQ(sent["default-action-target"], id);
  EXPECT_EQ(modeOf(pendingFile(id)), 0600u);
  EXPECT_EQ(modeOf(dataDir() + "/Library/PushNotifications"), 0700u);
  EXPECT_TRUE(app->state()["alerts"].empty());

  // Each forgery reaches the app (the call succeeds, the app logs its refusal) and shows nothing.
  for (const auto& forged : forgeries(id)) {
    const size_t before = count(forged.logged);
    EXPECT_EQ(callOpenPush(forged.target), 0) << forged.name;
    EXPECT_TRUE(waitForLog(forged.logged, before)) << forged.name;
    EXPECT_TRUE(app->state()["alerts"].empty()) << forged.name;
  }
  EXPECT_EQ(app->log().find(kForgedText), std::string::npos) << "a refused target is not logged";
  EXPECT_TRUE(std::filesystem::exists(pendingFile(id))) << "the real push still waits";

  // Control: the id the notification carried, through the same call, shows the real push; a
  // forged push would have come first.
  ASSERT_EQ(callOpenPush(id), 0);
  json s = app->waitFor([](const json& s) { return !s["alerts"].empty(); }, 10s);
  ASSERT_EQ(s["alerts"].size(), 1u) << app->log();
  EXPECT_EQ(s["alerts"][0]["title"], "배송");
  EXPECT_EQ(s["alerts"][0]["message"], "출고되었습니다");
  EXPECT_FALSE(std::filesystem::exists(pendingFile(id)));
  for (auto end = SteadyClock::now() + 5s;
       SteadyClock::now() < end && notifications.removed().empty();
       std::this_thread::sleep_for(50ms)) {
  }
  EXPECT_EQ(notifications.removed(), std::vector<std::string>{id}) << "withdrawn once shown";
  sim.clearJournal();
  ASSERT_TRUE(tap("확인"));
  app->waitFor([&](const json&) { return !journalFor("/estore/kr/ko/order").empty(); });
  EXPECT_FALSE(journalFor("/estore/kr/ko/order").empty());

  // The same id again: the push was shown once.
  const std::string replayed = "refused: no pending push " + id.substr(0, 8);
  ASSERT_EQ(callOpenPush(id), 0);
  EXPECT_TRUE(waitForLog(replayed, 0));
  EXPECT_EQ(count("claimNotification - showing the push of " + id.substr(0, 8)), 1u);
  EXPECT_TRUE(app->state()["alerts"].empty());
}

// Started by D-Bus activation for a forged action, the app starts nothing and ends by itself;
// the notification's own id, the same way, starts it with the push.
TEST_F(NotificationActionTest, AForgedActionStartsNothing) {
  FakeNotifications notifications(dir.path() + "/notify.log", FakeNotifications::Gtk);
  json sent = notifiedPush(notifications, "보관된 알림");
  const std::string id = sent.value("id", "");
  ASSERT_EQ(id.size(), 32u) << sent.dump();
  app->send({{"cmd", "quit"}});
  ASSERT_EQ(app->wait(), 0);

  // Whether the app started, and what this run logged (runs of one folder share a log file).
  std::string runLog;
  auto startFor = [&](const std::string& target) {
    const size_t logged = app->log().size();
    std::atomic<bool> asked = false;
    std::thread activator([&] {
      for (int i = 0; i < 100 && !asked; ++i) {
        std::this_thread::sleep_for(200ms);
        asked = callOpenPush(target, "org.freedesktop.Application.ActivateAction") == 0;
      }
    });
    bool started = launchApp({"--gapplication-service"});
    activator.join();
    EXPECT_TRUE(asked);
    runLog = app->log().substr(logged);
    return started;
  };
  auto all = forgeries(id);
  for (const auto& forged : {all[0], all[2], all[4]}) {
    EXPECT_FALSE(startFor(forged.target)) << forged.name << ": the app ended by itself";
    EXPECT_NE(runLog.find(forged.logged), std::string::npos) << forged.name << runLog;
    EXPECT_EQ(runLog.find("corvamall: resources in"), std::string::npos)
        << forged.name << ": never launched";
    EXPECT_EQ(runLog.find(kForgedText), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(pendingFile(id))) << forged.name;
  }

  // Control: the real id, the same way.
  ASSERT_TRUE(startFor(id)) << runLog;
  EXPECT_NE(runLog.find("claimNotification - showing the push of " + id.substr(0, 8)),
            std::string::npos);
  json s = app->waitFor([](const json& s) { return !s["alerts"].empty(); }, 20s);
  ASSERT_EQ(s["alerts"].size(), 1u) << app->log();
  EXPECT_EQ(s["alerts"][0]["title"], "보관된 알림");
  EXPECT_FALSE(std::filesystem::exists(pendingFile(id)));
}

}  // namespace
}  // namespace corva
