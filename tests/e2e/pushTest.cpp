// Push registration, consent and reception on the real app against the simulator's push
// service, with a stand-in desktop notification service on the test's session bus.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "pushAppFixture.h"

namespace corva {
namespace {

using nlohmann::json;
using test::SteadyClock;
using namespace std::chrono_literals;

using PushTest = test::PushAppTest;
using test::FakeNotifications;

// The fake notification service is started and confirmed ready before the app, so the app's
// permission request finds a service on the bus; the test without one logs types:0 instead of the
// types:6 checked below.
TEST_F(PushTest, FirstStartAsksPermissionStoresTheTokenAndRegistersIt) {
  FakeNotifications notifications(dir.path() + "/notify.log");
  ASSERT_TRUE(notifications.waitReady());
  startApp();
  // waitForToken polls the app's state for up to 30 s until settings hold a UD_PUSH_ID of exactly
  // 64 characters.
  json s = waitForToken();
  const std::string token = s["settings"].value("UD_PUSH_ID", "");
  ASSERT_EQ(token.size(), 64u) << s.dump();
  // find_first_not_of gives npos only when every character is a lowercase hex digit, so the token
  // is 64 hex digits, that is 32 bytes.
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(s["settings"]["UD_PMS_PUSH_ID"], token) << "the bytes, shown as hex";
  s = app->waitFor([](const json& s) { return s["push"]["ready"] == true; });
  EXPECT_EQ(s["push"]["token"], token);
  EXPECT_NE(app->log().find("didRegisterUserNotificationSettings - types:6"), std::string::npos);
  // The launch's line claims no answer; the answer's line comes after it and tells it.
  const std::string log = app->log();
  // Both positions are checked against npos first because npos is the largest size_t: with the
  // answer's line missing, EXPECT_LT(asked, known) would still pass.
  const size_t asked = log.find("푸쉬알림 권한을 요청함: 응답 대기 중");
  const size_t known = log.find("푸쉬알림이 설정되어 있음");
  EXPECT_NE(asked, std::string::npos);
  EXPECT_NE(known, std::string::npos);
  EXPECT_LT(asked, known);
  EXPECT_EQ(log.find("푸쉬알림이 설정되지 않음"), std::string::npos);
  // waitForDevice returns the last device it read even when the predicate never held within 20 s,
  // so the next check reports the actual token rather than hanging.
  json d = waitForDevice([&](const json& d) { return d["token"] == token; });
  EXPECT_EQ(d["token"], token);
  // The service's uuid for the device must be the UDID the app keeps in its keychain state.
  EXPECT_EQ(d["uuid"], s["keychain"]["UDID"]);
  auto certs = journalFor("/pms/api/certification");
  ASSERT_FALSE(certs.empty());
  // The certification body is stored in the journal as a JSON string, so it is parsed before
  // reading pushToken; back() takes the latest certification.
  EXPECT_EQ(json::parse(certs.back()["body"].get<std::string>())["pushToken"], token);
  EXPECT_EQ(app->log().find(token), std::string::npos) << "the token is never logged in full";

  // The store learns the token once, and keeps what it answered.
  const std::string globalInfo = dir.path() + "/data/Documents/global_info.plist";
  // Gives an empty Dict when the plist is absent, unparsable or not a dictionary, so the
  // count("uid") below stays 0 and the wait keeps polling instead of failing.
  auto storedInfo = [&]() -> Dict {
    auto parsed = parsePlist(test::readFile(globalInfo));
    return parsed && parsed->dict() ? *parsed->dict() : Dict{};
  };
  app->waitFor([&](const json&) { return storedInfo().count("uid") > 0; });
  auto registrations = journalFor("/estore/kr/ko/mobile/push/register");
  ASSERT_EQ(registrations.size(), 1u);
  // The registration is a form-encoded body carrying the token as uuid; the exact string is
  // compared, so field order matters.
  EXPECT_EQ(registrations[0]["body"], "uuid=" + token + "&osCode=102&appVersion=320&pushRecvYn=Y");
  EXPECT_EQ(storedInfo()["uid"], Value(token));
  EXPECT_EQ(storedInfo()["uid_in"], Value("no"));

  // The same token on the next start of the same data folder, not sent to the store again.
  app->send({{"cmd", "quit"}});
  ASSERT_EQ(app->wait(), 0);
  startApp();
  s = waitForToken();
  EXPECT_EQ(s["settings"]["UD_PUSH_ID"], token);
  s = app->waitFor([](const json& s) { return s["push"]["ready"] == true; });
  EXPECT_EQ(s["push"]["token"], token);
  app->waitFor([&](const json&) {
    return app->log().find("connectUidIfNeeded - already registered") != std::string::npos;
  });
  EXPECT_EQ(journalFor("/estore/kr/ko/mobile/push/register").size(), 1u);
  // Logs and the splash cache never hold it; the connector's own file keeps it by design.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/data/Documents")) {
    // global_info.plist holds the token as uid (checked above), so it is the one file skipped.
    if (entry.path() == globalInfo) continue;
    EXPECT_EQ(test::readFile(entry.path()).find(token), std::string::npos) << entry.path();
  }
}

// No FakeNotifications is created here, so no notification service answers: permission comes back
// as types:0, yet the push token still arrives.
TEST_F(PushTest, WithoutANotificationServiceNothingIsGrantedButTheTokenComes) {
  startApp();
  json s = waitForToken();
  EXPECT_EQ(s["settings"].value("UD_PUSH_ID", "").size(), 64u);
  EXPECT_NE(app->log().find("didRegisterUserNotificationSettings - types:0"), std::string::npos);
}

TEST_F(PushTest, AnUnreachableServiceCertifiesWithoutAToken) {
  // The simulator answers 503 on channel registration, so the app certifies with an empty
  // pushToken while its push client still reports ready.
  sim.setFault({{"path", "/pms/channel/register"}, {"status", 503}});
  startApp();
  json s = app->waitFor([](const json& s) { return s["push"]["ready"] == true; }, 30s);
  EXPECT_EQ(s["push"]["ready"], true);
  EXPECT_EQ(s["settings"]["UD_PUSH_ID"], "");
  auto certs = journalFor("/pms/api/certification");
  ASSERT_FALSE(certs.empty());
  EXPECT_EQ(json::parse(certs[0]["body"].get<std::string>())["pushToken"], "");
  // The channel keeps trying and the token follows once the service answers.
  sim.clearFaults();
  s = waitForToken();
  EXPECT_EQ(s["settings"].value("UD_PUSH_ID", "").size(), 64u);
}

TEST_F(PushTest, ALoginOnTheSiteLogsTheMemberInAtTheService) {
  startApp();
  waitForContainer();
  app->waitFor([](const json& s) { return s["push"]["ready"] == true; });
  app->send({{"cmd", "open"}, {"url", sim.storeUrl() + "/estore/kr/ko/login"}});
  // The wait compares readyState and pathname joined into one string; eval gives nullopt on
  // failure, which never equals the expected json, so polling continues.
  app->waitFor([&](const json&) {
    return eval("document.readyState + location.pathname") == json("complete/estore/kr/ko/login");
  });
  // The submit is deferred with setTimeout so the evaluated script returns true before the page
  // navigates away.
  eval(
      "document.getElementById('userId').value='kim';"
      "document.getElementById('password').value='pw';"
      "setTimeout(function(){document.getElementById('login-form').submit();},0);true");
  json s =
      app->waitFor([](const json& s) { return !s["push"].value("customer", "").empty(); }, 30s);
  // The member id the site's login shared with the app must be the customer the push client and
  // the service's device now carry.
  const std::string member = s["shared"].value("EC_MEMBER_ID", "");
  ASSERT_FALSE(member.empty());
  EXPECT_EQ(s["push"]["customer"], member);
  EXPECT_EQ(device()["custId"], member);
  EXPECT_EQ(app->log().find(member), std::string::npos) << "the customer id is never logged";
}

TEST_F(PushTest, ConsentFromThePageAndTheSettingsScreen) {
  startApp();
  waitForContainer();
  app->waitFor([](const json& s) { return s["push"]["ready"] == true; });
  // The first finished load asked the page for its consent popup; the customer agrees.
  app->waitFor(
      [&](const json&) { return eval("typeof window.__answerConsent") == json("function"); });
  ASSERT_TRUE(eval("setTimeout(function(){window.__answerConsent(true);},0);true"));
  json s = app->waitFor([](const json& s) { return !s["toasts"].empty(); }, 15s);
  ASSERT_EQ(s["toasts"].size(), 1u) << s.dump();
  // Only the fixed tail of the toast is compared, since its start is not fixed text.
  EXPECT_NE(s["toasts"][0].get<std::string>().find(
                "기준으로 알림 서비스 수신동의가 정상적으로 처리되었습니다."),
            std::string::npos);
  EXPECT_EQ(device()["mktFlag"], "Y");
  EXPECT_EQ(s["push"]["marketing"], true);

  ASSERT_TRUE(eval("setTimeout(function(){window.__answerConsent(false);},0);true"));
  // The refusal's toast is told apart from the earlier one by the word 수신거부 in the last toast.
  s = app->waitFor(
      [](const json& s) {
        return !s["toasts"].empty() &&
               s["toasts"].back().get<std::string>().find("수신거부") != std::string::npos;
      },
      15s);
  ASSERT_FALSE(s["toasts"].empty());
  EXPECT_EQ(device()["mktFlag"], "N");
  // Refusing marketing leaves the quiet-hours start untouched at the service.
  EXPECT_EQ(device()["quietStart"], "2200") << "quiet hours kept";

  // The store's page opens the settings screen; its switch changes the flag at the service.
  ASSERT_TRUE(eval("setTimeout(function(){location.href='corvamall://showPushSettingView';},0);1"));
  s = app->waitFor([](const json& s) {
    return s["views"].dump().find("PushSwitchButton") != std::string::npos;
  });
  // Consent was just refused, so the screen's switch shows unselected before it is tapped.
  ASSERT_NE(s["views"].dump().find("\"selected\":false"), std::string::npos);
  ASSERT_TRUE(tap("이벤트·혜택 알림 수신 동의"));
  json d = waitForDevice([](const json& d) { return d["mktFlag"] == "Y"; });
  EXPECT_EQ(d["mktFlag"], "Y");
  s = app->waitFor([](const json& s) { return !s["toasts"].empty(); });
  EXPECT_FALSE(s["toasts"].empty());

  // The service down: the switch flips, no toast, the flag stays.
  std::this_thread::sleep_for(1500ms);  // the last toast goes
  sim.setFault({{"path", "/pms/api/setConfig"}, {"status", 500}});
  ASSERT_TRUE(tap("이벤트·혜택 알림 수신 동의"));
  s = app->waitFor([](const json& s) {
    return s["views"].dump().find("\"selected\":false") != std::string::npos;
  });
  EXPECT_NE(s["views"].dump().find("\"selected\":false"), std::string::npos);
  // Waits for both the setConfig request and the HTTP_500 log line, so the checks below run after
  // the failure was handled.
  app->waitFor([&](const json&) {
    return !journalFor("/pms/api/setConfig").empty() &&
           app->log().find("offSettingPush - code:HTTP_500") != std::string::npos;
  });
  EXPECT_NE(app->log().find("offSettingPush - code:HTTP_500"), std::string::npos);
  // With the service failing, the switch flips on screen but no toast comes and the service's flag
  // stays Y.
  EXPECT_TRUE(app->state()["toasts"].empty());
  EXPECT_EQ(device()["mktFlag"], "Y");
  ASSERT_TRUE(tap("뒤로"));
  s = app->waitFor([](const json& s) {
    return s["views"].dump().find("PushSwitchButton") == std::string::npos;
  });
  EXPECT_EQ(s["views"].dump().find("PushSwitchButton"), std::string::npos);
}

TEST_F(PushTest, APushWhileRunningIsShownReadAndOpensItsLink) {
  ASSERT_NO_FATAL_FAILURE(startReceiving());
  const std::string deviceId = device()["deviceId"];
  // Start time for the printed delay; the figure includes the 100 ms polling interval.
  auto sent = SteadyClock::now();
  json answer = control("POST", "/__sim/push",
                        {{"device", deviceId},
                         {"title", "오늘의 혜택"},
                         {"text", "할인 쿠폰"},
                         {"link", "/estore/kr/ko/coupon?c=a%26b"}});
  ASSERT_EQ(answer["delivered"], 1) << answer.dump();
  json s = app->waitFor([](const json& s) { return !s["alerts"].empty(); }, 10s);
  auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - sent);
  std::cout << "[ MEASURED ] push sent to alert shown (polled every 100 ms): " << delay.count()
            << " ms" << std::endl;
  ASSERT_EQ(s["alerts"].size(), 1u);
  EXPECT_EQ(s["alerts"][0]["title"], "오늘의 혜택");
  EXPECT_EQ(s["alerts"][0]["message"], "할인 쿠폰");
  // The alert shown in the app leaves the badge at 0.
  EXPECT_EQ(s["badge"], 0);
  app->waitFor([&](const json&) { return !journalFor("/pms/api/readMsg").empty(); });
  auto reads = journalFor("/pms/api/readMsg");
  ASSERT_EQ(reads.size(), 1u);
  // Exactly one read report, naming the msgId the service returned for this send.
  EXPECT_EQ(json::parse(reads[0]["body"].get<std::string>())["msgId"], answer["msgIds"][0]);
  // Cleared so the coupon load found next can only come from tapping the alert.
  sim.clearJournal();
  ASSERT_TRUE(tap("확인"));
  app->waitFor([&](const json&) { return !journalFor("/estore/kr/ko/coupon").empty(); });
  auto loads = journalFor("/estore/kr/ko/coupon");
  ASSERT_FALSE(loads.empty());
  // The encoded %26 survives as is and isAppConnect=Y is appended after the link's own query.
  EXPECT_EQ(loads[0]["query"], "c=a%26b&isAppConnect=Y");

  // A payload without "i" shows the payload's own text.
  control("POST", "/__sim/push", {{"payload", {{"aps", {{"alert", "원문 알림"}}}}}});
  s = app->waitFor([](const json& s) { return !s["alerts"].empty(); }, 10s);
  ASSERT_EQ(s["alerts"].size(), 1u);
  EXPECT_EQ(s["alerts"][0]["title"], "[Push Message]");
  EXPECT_EQ(s["alerts"][0]["message"], "원문 알림");
  tap("취소");

  // A dropped channel comes back with the same token.
  const std::string token = app->state()["push"]["token"];
  // The simulator drops the open stream; waitForStream polls until it counts one stream again, and
  // the token must be unchanged.
  control("POST", "/__sim/push/drop");
  ASSERT_TRUE(waitForStream());
  EXPECT_EQ(app->state()["push"]["token"], token);
  answer = control("POST", "/__sim/push", {{"device", deviceId}, {"title", "다시"}, {"text", "b"}});
  EXPECT_EQ(answer["delivered"], 1);
  s = app->waitFor([](const json& s) { return !s["alerts"].empty(); }, 10s);
  ASSERT_EQ(s["alerts"].size(), 1u);
  EXPECT_EQ(s["alerts"][0]["title"], "다시");
}

// A push that arrives while a page alert is open waits for it, unread at the service; once the
// page alert is answered the push's alert comes, is reported read, and opens its own link. Pushes
// in a row while that alert is open follow one by one, each with its own link.
TEST_F(PushTest, APushDuringAPageAlertWaitsAndPushesInARowComeInTurn) {
  ASSERT_NO_FATAL_FAILURE(startReceiving());
  const std::string deviceId = device()["deviceId"];
  // Looks the message up in the service's state; a message not listed counts as unread.
  auto messageRead = [&](const json& id) {
    const json state = control("GET", "/__sim/push");
    for (const auto& m : state["messages"]) {
      if (m["msgId"] == id) return m.value("read", false);
    }
    return false;
  };
  auto alertTitles = [](const json& s) {
    std::vector<std::string> titles;
    for (const auto& a : s["alerts"]) titles.push_back(a.value("title", ""));
    return titles;
  };

  // The alert runs from a timer so eval answers first; __answered becomes true only after the
  // alert is answered and the page's script resumes.
  ASSERT_TRUE(eval("setTimeout(function(){alert('페이지 알림'); window.__answered = true;},0);1"));
  json s = app->waitFor([](const json& s) { return !s["alerts"].empty(); }, 10s);
  ASSERT_EQ(s["alerts"].size(), 1u);
  ASSERT_EQ(s["alerts"][0]["message"], "페이지 알림");
  // Cleared so the readMsg checks below count only reports made after the page alert opened.
  sim.clearJournal();
  json answer = control("POST", "/__sim/push",
                        {{"device", deviceId},
                         {"title", "기다린 알림"},
                         {"text", "w"},
                         {"link", "/estore/kr/ko/waited"}});
  ASSERT_EQ(answer["delivered"], 1) << answer.dump();
  const json waitedId = answer["msgIds"][0];
  // Control: the push reached the app and was looked up; it waits behind the page's alert.
  const std::string received =
      "pushMessageReceived - tag:didReceive msgId:" + std::to_string(waitedId.get<long long>());
  app->waitFor([&](const json&) { return app->log().find(received) != std::string::npos; }, 10s);
  ASSERT_NE(app->log().find(received), std::string::npos);
  // The old behaviour reported it read at once: give such a report time to arrive.
  app->waitFor([&](const json&) { return !journalFor("/pms/api/readMsg").empty(); }, 2s);
  EXPECT_TRUE(journalFor("/pms/api/readMsg").empty()) << "not read while it cannot be seen";
  EXPECT_FALSE(messageRead(waitedId));
  s = app->state();
  ASSERT_EQ(s["alerts"].size(), 1u) << s["alerts"].dump();
  EXPECT_EQ(s["alerts"][0]["message"], "페이지 알림");

  // Answers the page's alert; only then may the waiting push's alert appear.
  ASSERT_TRUE(tap("확인"));  // the page's alert
  s = app->waitFor(
      [&](const json& s) { return alertTitles(s) == std::vector<std::string>{"기다린 알림"}; },
      10s);
  ASSERT_EQ(alertTitles(s), std::vector<std::string>{"기다린 알림"}) << s["alerts"].dump();
  EXPECT_EQ(eval("window.__answered === true"), json(true)) << "the page went on";
  app->waitFor([&](const json&) { return !journalFor("/pms/api/readMsg").empty(); });
  auto reads = journalFor("/pms/api/readMsg");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(json::parse(reads[0]["body"].get<std::string>())["msgId"], waitedId);
  app->waitFor([&](const json&) { return messageRead(waitedId); });
  EXPECT_TRUE(messageRead(waitedId));

  // Two more while this alert is open: they wait, in arrival order.
  std::vector<json> ids = {waitedId};
  for (const char* path : {"/estore/kr/ko/second", "/estore/kr/ko/third"}) {
    answer = control("POST", "/__sim/push",
                     {{"device", deviceId}, {"title", path}, {"text", "t"}, {"link", path}});
    ASSERT_EQ(answer["delivered"], 1) << answer.dump();
    ids.push_back(answer["msgIds"][0]);
    // The app logs each message lookup as "msgId:N success"; waiting for it ensures both pushes
    // reached the app before the order checks.
    const std::string line = "msgId:" + std::to_string(ids.back().get<long long>()) + " success";
    app->waitFor([&](const json&) { return app->log().find(line) != std::string::npos; }, 10s);
    ASSERT_NE(app->log().find(line), std::string::npos);
  }
  EXPECT_FALSE(messageRead(ids[1]));
  EXPECT_FALSE(messageRead(ids[2]));
  // The second and third pushes used their path as title, so a null path means the title doubles
  // as the link to check.
  const std::pair<const char*, const char*> turns[] = {{"기다린 알림", "/estore/kr/ko/waited"},
                                                       {"/estore/kr/ko/second", nullptr},
                                                       {"/estore/kr/ko/third", nullptr}};
  for (size_t i = 0; i < 3; ++i) {
    const std::string title = turns[i].first;
    const std::string path = turns[i].second ? turns[i].second : turns[i].first;
    SCOPED_TRACE(title);
    s = app->waitFor(
        [&](const json& s) { return alertTitles(s) == std::vector<std::string>{title}; }, 10s);
    ASSERT_EQ(alertTitles(s), std::vector<std::string>{title}) << s["alerts"].dump();
    // Each push is reported read only when its own alert is on screen, while the next one stays
    // unread.
    app->waitFor([&](const json&) { return messageRead(ids[i]); });
    EXPECT_TRUE(messageRead(ids[i]));
    if (i + 1 < ids.size()) {
      EXPECT_FALSE(messageRead(ids[i + 1])) << "the next one still waits";
    }
    ASSERT_TRUE(tap("확인"));
    // The journal was cleared before the first of the three loads, so each path's first entry is
    // the load from this tap.
    app->waitFor([&](const json&) { return !journalFor(path).empty(); });
    auto loads = journalFor(path);
    ASSERT_FALSE(loads.empty()) << "its own link";
    EXPECT_EQ(loads[0]["query"], "isAppConnect=Y");
  }
  // Expected to time out with no alert left; an alert shown twice would appear here.
  s = app->waitFor([](const json& s) { return !s["alerts"].empty(); }, 2s);
  EXPECT_TRUE(s["alerts"].empty()) << "none shown twice: " << s["alerts"].dump();
  // Three reads since the journal was cleared: one per push, none repeated.
  EXPECT_EQ(journalFor("/pms/api/readMsg").size(), 3u);
}

// The push settings screen is open when a push arrives: the push waits, unread, and comes when
// the screen is closed with its back button.
TEST_F(PushTest, APushDuringTheSettingsScreenComesWhenItCloses) {
  ASSERT_NO_FATAL_FAILURE(startReceiving());
  // Opens the push settings screen through the page's custom-scheme link, deferred so eval answers
  // first.
  ASSERT_TRUE(eval("setTimeout(function(){location.href='corvamall://showPushSettingView';},0);1"));
  auto screenShown = [](const json& s) {
    return s["views"].dump().find("PushSwitchButton") != std::string::npos;
  };
  ASSERT_TRUE(screenShown(app->waitFor(screenShown)));
  sim.clearJournal();
  json answer = control("POST", "/__sim/push",
                        {{"device", device()["deviceId"]},
                         {"title", "설정 중 알림"},
                         {"text", "s"},
                         {"link", "/estore/kr/ko/during-settings"}});
  ASSERT_EQ(answer["delivered"], 1) << answer.dump();
  // Control: it reached the app; it waits behind the screen.
  app->waitFor([&](const json&) {
    // Waits for the app's log line saying pushes are held while the settings screen is shown.
    return app->log().find("pushes wait while PushViewController is shown") != std::string::npos;
  });
  ASSERT_NE(app->log().find("pushes wait while PushViewController is shown"), std::string::npos);
  json s = app->state();
  EXPECT_TRUE(s["alerts"].empty()) << s["alerts"].dump();
  EXPECT_TRUE(journalFor("/pms/api/readMsg").empty());

  // Closing the screen with its back button releases the held push: its alert appears, is reported
  // read and opens its link.
  ASSERT_TRUE(tap("뒤로"));
  s = app->waitFor([](const json& s) { return !s["alerts"].empty(); }, 10s);
  EXPECT_FALSE(screenShown(s));
  ASSERT_EQ(s["alerts"].size(), 1u);
  EXPECT_EQ(s["alerts"][0]["title"], "설정 중 알림");
  app->waitFor([&](const json&) { return !journalFor("/pms/api/readMsg").empty(); });
  auto reads = journalFor("/pms/api/readMsg");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(json::parse(reads[0]["body"].get<std::string>())["msgId"], answer["msgIds"][0]);
  ASSERT_TRUE(tap("확인"));
  app->waitFor([&](const json&) { return !journalFor("/estore/kr/ko/during-settings").empty(); });
  auto loads = journalFor("/estore/kr/ko/during-settings");
  ASSERT_FALSE(loads.empty());
  EXPECT_EQ(loads[0]["query"], "isAppConnect=Y");
}

TEST_F(PushTest, APushWhileTheWindowIsNotInFrontGoesToTheDesktop) {
  FakeNotifications notifications(dir.path() + "/notify.log");
  ASSERT_TRUE(notifications.waitReady());
  ASSERT_NO_FATAL_FAILURE(startReceiving());
  // The resign lifecycle event puts the window out of front, so a push should only reach the
  // desktop notification service.
  app->send({{"cmd", "lifecycle"}, {"event", "resign"}});
  control("POST", "/__sim/push",
          {{"device", device()["deviceId"]},
           {"title", "배송"},
           {"text", "출고되었습니다"},
           {"link", "/estore/kr/ko/order"}});
  std::vector<json> sent;
  for (auto end = SteadyClock::now() + 10s; SteadyClock::now() < end && sent.empty();
       std::this_thread::sleep_for(100ms)) {
    // notifications() drops the service's first, ready line, so anything here is a notification
    // the app sent.
    sent = notifications.notifications();
  }
  ASSERT_EQ(sent.size(), 1u) << app->log();
  EXPECT_EQ(sent[0]["body"], "출고되었습니다");
  EXPECT_TRUE(app->state()["alerts"].empty()) << "only the desktop notification";
  // click() sends SIGUSR1 to the fake service; after it the app shows the push as an alert.
  notifications.click();
  json s = app->waitFor([](const json& s) { return !s["alerts"].empty(); }, 10s);
  ASSERT_EQ(s["alerts"].size(), 1u);
  EXPECT_EQ(s["alerts"][0]["title"], "배송");
  EXPECT_NE(app->log().find("application state: inactive"), std::string::npos);
  // Cleared so the order page's load can only come from tapping this alert.
  sim.clearJournal();
  ASSERT_TRUE(tap("확인"));
  app->waitFor([&](const json&) { return !journalFor("/estore/kr/ko/order").empty(); });
  EXPECT_FALSE(journalFor("/estore/kr/ko/order").empty());
}

TEST_F(PushTest, AStartWithAPushShowsItAndOpensItsLinkOnceTheContainerExists) {
  // A first run certifies the device and receives the message.
  json answer;
  // firstRunReceiving ASSERTs inside; a fatal failure there only leaves the helper, so the wrapper
  // stops the test too.
  ASSERT_NO_FATAL_FAILURE(answer =
                              firstRunReceiving("시작 알림", "앱을 연 푸시", "/estore/kr/ko/tour"));
  // The message was looked up and reported read on display; the next launch finds it in the
  // client's own store.
  std::ofstream(dir.path() + "/push.json")
      << json{{"aps", {{"alert", "앱을 연 푸시"}}}, {"i", answer["msgIds"][0]}}.dump();
  sim.clearJournal();
  startApp({"--launch-push", dir.path() + "/push.json"});
  json s = app->waitFor([](const json& s) { return !s["alerts"].empty(); }, 20s);
  ASSERT_EQ(s["alerts"].size(), 1u);
  EXPECT_EQ(s["alerts"][0]["title"], "시작 알림");
  waitForContainer();
  s = app->state();
  // The alert may come before the container; it must still be the one alert once the container
  // exists.
  ASSERT_EQ(s["alerts"].size(), 1u) << "still shown over the container";
  ASSERT_TRUE(tap("확인"));
  app->waitFor([&](const json&) { return !journalFor("/estore/kr/ko/tour").empty(); });
  auto loads = journalFor("/estore/kr/ko/tour");
  ASSERT_FALSE(loads.empty());
  EXPECT_EQ(loads[0]["query"], "isAppConnect=Y");
}

// As GNOME Shell does for a notification it kept after the app quit: the app, started by D-Bus
// activation, is asked to run the notification's action with the target the notification
// carried, and shows the push once it is up.
TEST_F(PushTest, AnAppStartedForANotificationActionShowsThePush) {
  // Gtk mode also plays GNOME Shell's interface, so the notification's id and action target are
  // recorded.
  FakeNotifications notifications(dir.path() + "/notify.log", FakeNotifications::Gtk);
  ASSERT_TRUE(notifications.waitReady());
  ASSERT_NO_FATAL_FAILURE(startReceiving());
  json sent = pushToTheDesktop(notifications, "보관된 알림", "t", "/estore/kr/ko/my");
  const std::string id = sent.value("id", "");
  // The notification's default action carries its own id as target, which is what the activation
  // below sends back.
  ASSERT_EQ(sent.value("default-action-target", ""), id) << sent.dump();
  app->send({{"cmd", "quit"}});
  ASSERT_EQ(app->wait(), 0);
  // After quitting, the push's pending file still exists under the data folder, keyed by the
  // notification's id.
  ASSERT_TRUE(std::filesystem::exists(pendingFile(id))) << "the push outlives the app";

  std::atomic<bool> asked = false;
  // Runs beside startApp, which blocks until the app answers: up to 100 tries 200 ms apart (about
  // 20 s), until gdbus exits 0, meaning the app took the call on its bus name.
  std::thread activator([&] {
    for (int i = 0; i < 100 && !asked; ++i) {
      std::this_thread::sleep_for(200ms);
      asked = callOpenPush(id, "org.freedesktop.Application.ActivateAction") == 0;
    }
  });
  // The bus name called is derived from the data folder's path, so it matches only because this
  // launch reuses the same folder.
  startApp({"--gapplication-service"});
  activator.join();
  ASSERT_TRUE(asked);
  json s = app->waitFor([](const json& s) { return !s["alerts"].empty(); }, 20s);
  ASSERT_EQ(s["alerts"].size(), 1u) << app->log();
  EXPECT_EQ(s["alerts"][0]["title"], "보관된 알림");
  EXPECT_NE(app->log().find("tag:didFinish"), std::string::npos);
  // The pending file is deleted once shown, and the desktop notification with that id is
  // withdrawn.
  EXPECT_FALSE(std::filesystem::exists(pendingFile(id))) << "shown once";
  auto removed = notifications.removed();
  EXPECT_NE(std::find(removed.begin(), removed.end(), id), removed.end())
      << "the notification is withdrawn";
}

}  // namespace
}  // namespace corva
