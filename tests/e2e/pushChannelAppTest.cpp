// The real app's push channel on bad days: a push sent while the app was not running is shown
// at the next start (and the last run's push is not shown again); a token the service forgot
// is replaced through the app's token-change path.
#include "pushAppFixture.h"

namespace corva {
namespace {

using test::json;
using namespace std::chrono_literals;

class PushChannelAppTest : public test::PushAppTest {};

TEST_F(PushChannelAppTest, APushSentWhileTheAppWasNotRunningIsShownAtTheNextStart) {
  json first = firstRunReceiving("처음", "a", "/estore/kr/ko/first");
  ASSERT_EQ(first["delivered"], 1) << first.dump();
  const std::string deviceId = device()["deviceId"];
  json away =
      control("POST", "/__sim/push",
              {{"device", deviceId}, {"title", "그동안"}, {"text", "b"}, {"link", "/later"}});
  ASSERT_EQ(away["kept"], 1) << away.dump();
  sim.clearJournal();
  startApp();
  waitForContainer();
  json s = app->waitFor([](const json& s) { return !s["alerts"].empty(); }, 30s);
  ASSERT_EQ(s["alerts"].size(), 1u) << s.dump();
  EXPECT_EQ(s["alerts"][0]["title"], "그동안");
  // It came because the channel asked past what the last run had.
  auto streams = journalFor("/pms/channel/stream");
  ASSERT_FALSE(streams.empty());
  EXPECT_TRUE(streams[0]["headers"].contains("last-event-id")) << streams[0].dump();
  ASSERT_TRUE(tap("확인"));
  app->waitFor([](const json& s) { return s["alerts"].empty(); });
  // Control for "not again": a push sent now comes after anything the service sent first, so
  // the last run's push, had it come again, would be on screen before this one.
  json now =
      control("POST", "/__sim/push", {{"device", deviceId}, {"title", "지금"}, {"text", "c"}});
  ASSERT_EQ(now["delivered"], 1) << now.dump();
  s = app->waitFor([](const json& s) { return !s["alerts"].empty(); }, 10s);
  ASSERT_EQ(s["alerts"].size(), 1u);
  EXPECT_EQ(s["alerts"][0]["title"], "지금");
}

TEST_F(PushChannelAppTest, ATokenTheServiceForgotIsReplacedThroughTheTokenChangePath) {
  ASSERT_NO_FATAL_FAILURE(startReceiving());
  const std::string deviceId = device()["deviceId"];
  const std::string old = app->state()["push"]["token"];
  ASSERT_EQ(old.size(), 64u);
  json forgot = control("POST", "/__sim/push/token", {{"device", deviceId}, {"forget", true}});
  ASSERT_EQ(forgot["ok"], true) << forgot.dump();
  json s = app->waitFor(
      [&](const json& s) {
        return s["settings"].value("UD_PUSH_ID", old) != old && s["push"]["token"] != old;
      },
      30s);
  const std::string fresh = s["settings"].value("UD_PUSH_ID", "");
  ASSERT_EQ(fresh.size(), 64u);
  EXPECT_NE(fresh, old);
  EXPECT_EQ(s["push"]["token"], fresh);
  json d = waitForDevice([&](const json& d) { return d["token"] == fresh; });
  EXPECT_EQ(d["token"], fresh);
  EXPECT_EQ(d["deviceId"], deviceId) << "the same device, certified with the new token";
  ASSERT_TRUE(waitForStream());
  json answer =
      control("POST", "/__sim/push", {{"device", deviceId}, {"title", "새 토큰"}, {"text", "d"}});
  EXPECT_EQ(answer["delivered"], 1) << answer.dump();
  s = app->waitFor([](const json& s) { return !s["alerts"].empty(); }, 10s);
  ASSERT_EQ(s["alerts"].size(), 1u);
  EXPECT_EQ(s["alerts"][0]["title"], "새 토큰");
}

}  // namespace
}  // namespace corva
