// Push registration and consent on fakes: token receipt, the permission answer, the page's
// consent popup, consent changes with their toasts, the settings screen, the client's answers.
#include <cstdlib>
#include <ctime>

#include "push/pushClient.h"
#include "push/pushViewController.h"
#include "support/pushFixture.h"
#include "ui/uiToast.h"

namespace corva {
namespace {

using nlohmann::json;
using test::kCertify;
using test::kOk;
using test::kOkCertify;
using test::kSetConfig;
using test::PushTest;
using test::reply;

// The answer comes later on the queue: the line written at the request claims no result, the
// answer's line tells it.
TEST_F(PushTest, PermissionAndTokenAreRequestedWithAlertAndSound) {
  // allowed is what the fake center will grant, granted is the settings value it reports back,
  // line is the log line the answer produces, and recvYn is the receive flag that follows. With
  // every type allowed the answer is still 6, the value that was requested.
  struct Case {
    unsigned allowed;
    unsigned granted;
    const char* line;
    const char* recvYn;
  } cases[] = {
      {kNotificationTypeAlert | kNotificationTypeSound | kNotificationTypeBadge, 6,
       "푸쉬알림이 설정되어 있음", "Y"},
      {kNotificationTypeNone, 0, "푸쉬알림이 설정되지 않음", "N"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A new AppDelegate and reset center counters each round, so an answer remembered in the
    // earlier round cannot mask the "waiting" path.
    app = std::make_unique<AppDelegate>(services);
    app->m_userDefaults = services.userDefaults.get();
    client->setDelegate(app.get());
    center.setDelegate(app.get());
    center.allowed = c.allowed;
    center.granted = kNotificationTypeNone;
    center.requestedTypes.clear();
    center.tokenRequests = center.answers = 0;
    test::LogCapture log;
    app->fnRgisterRemotePush();
    EXPECT_EQ(center.requestedTypes, std::vector<unsigned>{6});
    EXPECT_EQ(center.tokenRequests, 1);
    EXPECT_TRUE(log.contains("푸쉬알림 권한을 요청함: 응답 대기 중"));
    EXPECT_FALSE(log.contains("푸쉬알림이 설정")) << "no answer yet";
    // The flag stays "N" until the answer arrives on the queue.
    EXPECT_EQ(app->pushCoordinator().m_pushRecvYn, "N");
    EXPECT_EQ(center.answers, 0) << "never inside the request";
    queue.runUntilIdle();
    EXPECT_EQ(center.answers, 1);
    EXPECT_EQ(center.currentUserNotificationSettings(), c.granted);
    EXPECT_TRUE(
        log.contains("didRegisterUserNotificationSettings - types:" + std::to_string(c.granted)));
    EXPECT_TRUE(log.contains(c.line));
    EXPECT_EQ(app->pushCoordinator().m_pushRecvYn, c.recvYn);
    // A later request in the same run knows the answer already.
    log.lines.clear();
    app->fnRgisterRemotePush();
    EXPECT_TRUE(log.contains(c.line));
    EXPECT_FALSE(log.contains("응답 대기 중"));
    queue.runUntilIdle();
  }
}

TEST_F(PushTest, TokenIsStoredInBothFormsFlushedAndRegistered) {
  test::LogCapture log;
  http.answer(kCertify, reply(200, kOkCertify));
  int saves = settings->saves;
  app->didRegisterForRemoteNotificationsWithDeviceToken(token);
  // Thirty-two 0xab bytes give 64 hex characters, "ab" repeated; the raw bytes are stored as well
  // under UD_PMS_PUSH_ID.
  std::string expected;
  for (int i = 0; i < 32; ++i) expected += "ab";
  EXPECT_EQ(setting("UD_PUSH_ID"), expected);
  EXPECT_EQ(settings->stored.at("UD_PMS_PUSH_ID"), Value(Bytes(32, 0xab)));
  EXPECT_GT(settings->saves, saves);
  queue.runUntilIdle();
  auto certs = bodiesTo(kCertify);
  ASSERT_EQ(certs.size(), 1u);
  EXPECT_EQ(certs[0]["pushToken"], hexString(Bytes(32, 0xab)));
  EXPECT_EQ(certs[0]["appKey"], "key");
  EXPECT_TRUE(client->isReady());
  EXPECT_TRUE(log.contains("AppDelegate::pushTokenRegistered - success"));
  // The full hex token appears in no log line.
  for (const auto& line : log.lines) {
    EXPECT_EQ(line.find(hexString(Bytes(32, 0xab))), std::string::npos) << "full token: " << line;
  }
}

TEST_F(PushTest, TheSameTokenAgainRewritesNothingButIsFlushedAndRegistered) {
  certify();
  std::string text = *setting("UD_PUSH_ID");
  int saves = settings->saves;
  app->didRegisterForRemoteNotificationsWithDeviceToken(token);
  // The same token rewrites no text but is still saved once more. The certification is sent again
  // too: 2 in all with certify()'s.
  EXPECT_EQ(settings->saves, saves + 1);
  EXPECT_EQ(*setting("UD_PUSH_ID"), text);
  queue.runUntilIdle();
  EXPECT_EQ(bodiesTo(kCertify).size(), 2u);
}

TEST_F(PushTest, ATokenOfAnotherLengthIsKeptAsItCame) {
  certify();
  std::vector<unsigned char> shortToken{1, 2, 3};
  app->didRegisterForRemoteNotificationsWithDeviceToken(shortToken);
  // A 3-byte token is hex-encoded as it came, {1,2,3} to "010203", with no length check.
  EXPECT_EQ(setting("UD_PUSH_ID"), "010203");
  queue.runUntilIdle();
  EXPECT_EQ(bodiesTo(kCertify).back()["pushToken"], "010203");
}

TEST_F(PushTest, ATokenBeforeTheContainerReachesItLater) {
  certify();
  openContainer();
  // The token registered before the container existed reaches it when it opens, and a later token
  // replaces it.
  EXPECT_EQ(container->deviceToken, hexString(Bytes(32, 0xab)));
  std::vector<unsigned char> other(32, 0x01);
  app->didRegisterForRemoteNotificationsWithDeviceToken(other);
  EXPECT_EQ(container->deviceToken, hexString(Bytes(32, 0x01)));
}

TEST_F(PushTest, AFailedRegistrationCertifiesWithoutAToken) {
  http.answer(kCertify, reply(200, kOkCertify));
  app->didFailToRegisterForRemoteNotificationsWithError("unreachable");
  queue.runUntilIdle();
  auto certs = bodiesTo(kCertify);
  ASSERT_EQ(certs.size(), 1u);
  // The certification is still sent, with an empty pushToken, and the client becomes ready.
  EXPECT_EQ(certs[0]["pushToken"], "");
  EXPECT_TRUE(client->isReady());
}

TEST_F(PushTest, RefusedPermissionSwitchesNotificationsOffOnlyWhenReadyAndOn) {
  struct Case {
    const char* name;
    bool ready;
    bool notificationOn;
    unsigned granted;
    bool sends;
  } cases[] = {
      {"ready, on, refused", true, true, 0, true},
      {"not ready", false, true, 0, false},
      {"already off", true, false, 0, false},
      {"granted", true, true, 6, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The client file decides the new client's state: notiFlag from the case, mktFlag on, and a
    // deviceId only in the ready cases.
    clientFile->stored = Dict{{"notiFlag", c.notificationOn}, {"mktFlag", true}};
    if (c.ready) clientFile->stored["deviceId"] = "D1";
    // A new client per case reads that file; services.push is pointed at it so the delegate uses
    // this one.
    client = std::make_unique<PushClient>(
        http, queue, clientFile, PushClient::Config{"key", "https://pms.test/pms/"}, nullptr);
    services.push = client.get();
    // Config bodies pile up across cases, so only the growth in this case is checked.
    size_t before = bodiesTo(kSetConfig).size();
    http.answer(kSetConfig, reply(200, kOk));
    app->didRegisterUserNotificationSettings(c.granted);
    queue.runUntilIdle();
    auto sent = bodiesTo(kSetConfig);
    ASSERT_EQ(sent.size(), before + (c.sends ? 1 : 0));
    if (c.sends) {
      // Only notiFlag is turned off; msgFlag and the marketing flag are sent as "Y".
      EXPECT_EQ(sent.back()["notiFlag"], "N");
      EXPECT_EQ(sent.back()["msgFlag"], "Y");
      EXPECT_EQ(sent.back()["mktFlag"], "Y") << "the marketing flag is kept";
      EXPECT_FALSE(client->notiFlag());
    }
  }
  openContainer();
  // The automatic switch-off shows no consent toast.
  EXPECT_TRUE(toasts().empty());
}

TEST_F(PushTest, AnyValueUnderIsPushInitedSuppressesThePopup) {
  openContainer();
  // Even the text "NO" counts as set. After removal the first call shows the popup and writes
  // "YES", so the third call shows nothing either: one popup in all.
  services.userDefaults->setObject("NO", "IS_PUSH_INITED");
  app->procRegisterPush();
  services.userDefaults->removeObjectForKey("IS_PUSH_INITED");
  app->procRegisterPush();
  app->procRegisterPush();
  int calls = 0;
  for (auto& s : web().scripts) calls += s.find("pushConfirmPopupCall()") != std::string::npos;
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(setting("IS_PUSH_INITED"), "YES");
}

// Sets TZ for one test and puts back what was there, whatever happens.
class ScopedTimeZone {
 public:
  // The old TZ is kept only if one was set, so the destructor can unset it again. tzset makes the
  // C library reread TZ.
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) m_old = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (m_old) {
      setenv("TZ", m_old->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> m_old;
};

// "YYYY년 MM월 DD일" of a moment in Seoul (UTC+9, no daylight saving).
std::string seoulDate(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when) + 9 * 3600;
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y년 %m월 %d일", &utc);
  return buf;
}

TEST_F(PushTest, ConsentTostsCarryTheLocalDateAroundMidnight) {
  ScopedTimeZone seoul("Asia/Seoul");
  certify();
  openContainer();
  http.answer(kSetConfig, reply(200, kOk));
  // To 23:59 Seoul time (UTC+9).
  auto t = std::chrono::system_clock::to_time_t(queue.now());
  // Seconds since midnight in Seoul. Advancing 86400 - 60 - secondsToday lands at 23:59:00; from
  // 3600, that is 82740 seconds.
  long secondsToday = (t + 9 * 3600) % 86400;
  queue.advance(std::chrono::seconds(86400 - 60 - secondsToday));
  app->onSettingPush();
  queue.runUntilIdle();
  auto first = toasts();
  ASSERT_EQ(first.size(), 1u);
  // rfind(..., 0) == 0 holds only when the toast begins with that date.
  EXPECT_EQ(first[0].rfind(seoulDate(queue.now()), 0), 0u) << first[0];
  EXPECT_TRUE(client->mktFlag());
  // 120 seconds later is 00:01 the next day in Seoul, and the first toast has already gone.
  queue.advance(std::chrono::seconds(120));
  EXPECT_TRUE(toasts().empty()) << "a toast goes after a second";
  app->offSettingPush();
  queue.runUntilIdle();
  auto second = toasts();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].rfind(seoulDate(queue.now()), 0), 0u) << "the next day: " << second[0];
  EXPECT_FALSE(client->mktFlag());
  // The first 20 bytes hold the UTF-8 date, so the two toasts must differ in their day.
  EXPECT_NE(first[0].substr(0, 20), second[0].substr(0, 20));
  EXPECT_NE(first[0].find(" 기준으로 알림 서비스 수신동의가 정상적으로 처리되었습니다."),
            std::string::npos);
  EXPECT_NE(second[0].find(" 기준으로 알림 서비스 수신거부가 정상적으로 처리되었습니다."),
            std::string::npos);
  // Four year digits come first, then "년 ".
  EXPECT_EQ(first[0].find("년 "), 4u);
  auto sent = bodiesTo(kSetConfig);
  // The switch keeps the quiet-hours start the client already holds.
  EXPECT_EQ(sent.back()["quietStart"], "2200") << "quiet hours are kept";
}

TEST_F(PushTest, ATappedToastGoesAtOnce) {
  openContainer();
  auto toast = UIToastView::show(*app->window, "hello", queue);
  Rect f = toast->frame();
  // The toast is centred across the 375-wide window, with its centre 45 points above the bottom of
  // the 667-high window.
  EXPECT_DOUBLE_EQ(f.y + f.height / 2, 667 - 45);
  EXPECT_DOUBLE_EQ(f.x + f.width / 2, 375 / 2.0);
  auto* tapArea = dynamic_cast<UIButton*>(toast->subviews().back().get());
  ASSERT_TRUE(tapArea);
  // The last subview is a full-size button; tapping it removes the toast before the one-second
  // timer. Advancing 2 seconds then lets that timer run with the toast gone.
  tapArea->sendAction();
  EXPECT_TRUE(toasts().empty());
  queue.advance(std::chrono::seconds(2));
}

TEST_F(PushTest, TheSettingsSwitchFlipsAndAFailedChangeShowsNothing) {
  certify();
  openContainer();
  app->showPushSetting();
  auto* screen = dynamic_cast<PushViewController*>(
      app->window->rootViewController()->presentedViewController());
  ASSERT_TRUE(screen);
  auto button = screen->pushSwichBtn.lock();
  ASSERT_TRUE(button);
  EXPECT_FALSE(button->isSelected());
  test::LogCapture log;
  http.answer(kSetConfig, reply(500, "oops"));
  button->sendAction();
  // The switch flips as it is tapped, before the answer arrives, and the failed answer does not
  // flip it back.
  EXPECT_TRUE(button->isSelected());
  queue.runUntilIdle();
  EXPECT_TRUE(button->isSelected()) << "not set back";
  EXPECT_TRUE(toasts().empty());
  EXPECT_FALSE(client->mktFlag());
  // The failure code ends up in the log, while no toast is shown and the marketing flag stays off.
  EXPECT_TRUE(log.contains("AppDelegate::onSettingPush - code:HTTP_500"));

  // The back button closes the screen.
  screen->onBackBtn(nullptr);
  EXPECT_EQ(app->window->rootViewController()->presentedViewController(), nullptr);
}

TEST_F(PushTest, BadServiceAnswersEndInAFailedResult) {
  certify();
  openContainer();
  struct Case {
    const char* name;
    HttpResponse response;
    const char* code;
  } cases[] = {
      {"refused", test::failure("Connection refused"), "NETWORK"},
      {"timeout", test::FakeHttp::timeout(), "NETWORK"},
      {"500", reply(500, kOk), "HTTP_500"},
      {"not JSON", reply(200, "<html>"), "NOT_JSON"},
      {"array", reply(200, "[1,2]"), "BAD_ANSWER"},
      {"code not text", reply(200, R"({"code":0})"), "BAD_ANSWER"},
      {"service code", reply(200, R"({"code":"E101","msg":"unknown device"})"), "E101"},
      {"huge", reply(200, std::string(2 << 20, ' ')), "TOO_LARGE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http.answer(kSetConfig, c.response);
    std::optional<PushResult> result;
    client->setConfig(true, true, true, [&](const PushResult& r) { result = r; });
    queue.runUntilIdle();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->code, c.code);
    // The same failure through onSettingPush shows no toast and leaves the marketing flag off.
    app->onSettingPush();
    queue.runUntilIdle();
    EXPECT_TRUE(toasts().empty());
    EXPECT_FALSE(client->mktFlag());
  }
}

TEST_F(PushTest, LoginWithoutAMemberIdFailsAtOnce) {
  certify();
  // An empty id and the text "(null)" both fail before any request is sent.
  for (const char* id : {"", "(null)"}) {
    test::LogCapture log;
    size_t before = http.requests().size();
    app->procLoginPush(id);
    queue.runUntilIdle();
    EXPECT_EQ(http.requests().size(), before);
    EXPECT_TRUE(log.contains("AppDelegate::procLoginPush - login EMPTY_ID"));
  }
  http.answer("/pms/api/login", reply(200, kOk));
  test::LogCapture log;
  app->procLoginPush("M0012345678");
  queue.runUntilIdle();
  EXPECT_EQ(bodiesTo("/pms/api/login").back()["custId"], "M0012345678");
  EXPECT_EQ(client->custId(), "M0012345678");
  // The member id is sent and kept, but written to no log line.
  for (const auto& line : log.lines) EXPECT_EQ(line.find("M0012345678"), std::string::npos);
  // The client certifies with the customer it has.
  app->didRegisterForRemoteNotificationsWithDeviceToken(token);
  queue.runUntilIdle();
  EXPECT_EQ(bodiesTo(kCertify).back()["custId"], "M0012345678");
}

TEST_F(PushTest, TheClientKeepsItsStateInItsOwnFile) {
  certify();
  http.answer(kSetConfig, reply(200, kOk));
  client->setConfig(true, false, true, nullptr);
  queue.runUntilIdle();
  // A second client on the same file reads back readiness, both flags and the token, with nothing
  // sent.
  PushClient again(http, queue, clientFile, PushClient::Config{"key", "https://pms.test/pms/"},
                   nullptr);
  EXPECT_TRUE(again.isReady());
  EXPECT_TRUE(again.mktFlag());
  EXPECT_FALSE(again.msgFlag());
  EXPECT_EQ(again.tokenHex(), hexString(Bytes(32, 0xab)));
}

TEST_F(PushTest, TerminationClearsALoginWithoutAutoLogin) {
  // With the auto-login flag "1", termination still clears the stored id and token, sets the flag
  // to "0", and marks the shared login state logged out.
  services.userDefaults->setObject("kim", "UD_USER_ID");
  services.userDefaults->setObject("t", "UD_USER_TOKEN");
  services.userDefaults->setObject("1", "UD_AUTO_LOGIN_FLAG");
  GlobalObject::sharedInstance()->getShareData()["SD_LOGIN_STATE"] = "Y";
  app->procUnRegisterPushOnAppWillTerminate();
  EXPECT_EQ(settings->stored.at("UD_USER_ID"), Value(""));
  EXPECT_EQ(settings->stored.at("UD_USER_TOKEN"), Value(""));
  EXPECT_EQ(settings->stored.at("UD_AUTO_LOGIN_FLAG"), Value("0"));
  EXPECT_EQ(shared("SD_LOGIN_STATE"), "N");
  EXPECT_EQ(shared("SD_USER_ID"), "");
}

TEST_F(PushTest, ThePmsAlertSwitchesConsent) {
  certify();
  openContainer();
  http.answer(kSetConfig, reply(200, kOk));
  // Index 0 is "허용안함"; press(1) allows, and the allow path turns the marketing flag on and shows
  // one toast.
  app->showPmsAlert(0);
  auto* alert = shownAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(), "해당 기기로 이벤트,상품할인 등의 \n 정보를 전송하려고 합니다.");
  ASSERT_EQ(alert->actions().size(), 2u);
  EXPECT_EQ(alert->actions()[0].title, "허용안함");
  alert->press(1);
  queue.runUntilIdle();
  EXPECT_TRUE(client->mktFlag());
  EXPECT_EQ(toasts().size(), 1u);
}

}  // namespace
}  // namespace corva
