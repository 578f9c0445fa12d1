// A desktop notification goes away once its push is shown in the app, named by the id its push
// waited under; a push not shown yet keeps its notification. On GNOME Shell's interface and on
// the freedesktop one that other desktops speak.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "pushAppFixture.h"

namespace corva {
namespace {

using nlohmann::json;
using test::FakeNotifications;
using test::SteadyClock;
using namespace std::chrono_literals;

class NotificationWithdrawTest
    : public test::PushAppTest,
      public ::testing::WithParamInterface<FakeNotifications::Interfaces> {
 protected:
  // The ids of the pushes waiting for a click, from the data folder.
  std::vector<std::string> pendingIds() const {
    std::vector<std::string> ids;
    const std::string folder = dataDir() + "/Library/PushNotifications";
    if (!std::filesystem::exists(folder)) return ids;
    for (auto& e : std::filesystem::directory_iterator(folder)) {
      if (e.path().extension() == ".json") ids.push_back(e.path().stem());
    }
    return ids;
  }
  // What the service was sent, in order: the notification's id as the service knows it (the
  // app's own id on GNOME Shell's interface, the service's number on the freedesktop one).
  static std::vector<std::string> sentIds(const FakeNotifications& n, bool gtk) {
    std::vector<std::string> ids;
    for (const json& line : gtk ? n.added() : n.notified()) {
      ids.push_back(gtk ? line["id"].get<std::string>()
                        : std::to_string(line["id"].get<unsigned>()));
    }
    return ids;
  }
  static std::vector<std::string> withdrawnIds(const FakeNotifications& n, bool gtk) {
    if (gtk) return n.removed();
    std::vector<std::string> ids;
    for (unsigned id : n.closed()) ids.push_back(std::to_string(id));
    return ids;
  }
};

TEST_P(NotificationWithdrawTest, AShownPushTakesItsNotificationAlongAndTheOtherStays) {
  const bool gtk = GetParam() == FakeNotifications::Gtk;
  FakeNotifications notifications(dir.path() + "/notify.log", GetParam());
  ASSERT_TRUE(notifications.waitReady());
  ASSERT_NO_FATAL_FAILURE(startReceiving());
  app->send({{"cmd", "lifecycle"}, {"event", "resign"}});
  const char* titles[] = {"먼저 온 알림", "나중 알림"};
  for (size_t i = 0; i < 2; ++i) {
    control("POST", "/__sim/push",
            {{"device", device()["deviceId"]},
             {"title", titles[i]},
             {"text", "본문"},
             {"link", "/estore/kr/ko/order"}});
    for (auto end = SteadyClock::now() + 10s;
         SteadyClock::now() < end && sentIds(notifications, gtk).size() <= i;
         std::this_thread::sleep_for(100ms)) {
    }
    ASSERT_EQ(sentIds(notifications, gtk).size(), i + 1) << app->log();
  }
  const auto sent = sentIds(notifications, gtk);
  ASSERT_EQ(pendingIds().size(), 2u);
  EXPECT_TRUE(app->state()["alerts"].empty()) << "only desktop notifications";
  EXPECT_TRUE(withdrawnIds(notifications, gtk).empty());

  // A person clicks the second notification: GNOME Shell calls the app's action with the
  // notification's target; a freedesktop service signals the click to the app.
  if (gtk) {
    ASSERT_EQ(callOpenPush(sent[1], "org.freedesktop.Application.ActivateAction"), 0);
  } else {
    notifications.click();
  }
  json s = app->waitFor([](const json& s) { return !s["alerts"].empty(); }, 10s);
  ASSERT_EQ(s["alerts"].size(), 1u) << app->log();
  EXPECT_EQ(s["alerts"][0]["title"], titles[1]);
  for (auto end = SteadyClock::now() + 5s;
       SteadyClock::now() < end && withdrawnIds(notifications, gtk).empty();
       std::this_thread::sleep_for(50ms)) {
  }
  EXPECT_EQ(withdrawnIds(notifications, gtk), std::vector<std::string>{sent[1]})
      << "the shown push's notification, by its own id";

  // Control: the first push was not shown; its notification and its push stay, also when the
  // window comes to the front.
  app->send({{"cmd", "lifecycle"}, {"event", "active"}});
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(withdrawnIds(notifications, gtk), std::vector<std::string>{sent[1]});
  const auto left = pendingIds();
  ASSERT_EQ(left.size(), 1u);
  if (gtk) {
    EXPECT_EQ(left[0], sent[0]);
  }
  EXPECT_EQ(app->state()["alerts"].size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Interfaces, NotificationWithdrawTest,
                         ::testing::Values(FakeNotifications::Gtk, FakeNotifications::Freedesktop),
                         [](const auto& info) {
                           return info.param == FakeNotifications::Gtk ? "GnomeShell"
                                                                       : "Freedesktop";
                         });

}  // namespace
}  // namespace corva
