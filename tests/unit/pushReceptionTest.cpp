// Push reception on fakes: the client's look-up, the message and fallback alerts, the link
// that "확인" opens, and the link rebuilding.
#include <algorithm>
#include <functional>
#include <numeric>

#include "push/pushLink.h"
#include "push/pushViewController.h"
#include "support/pushFixture.h"

namespace corva {
namespace {

using nlohmann::json;
using test::reply;

const char* const kNewMsg = "/pms/api/newMsg";
const char* const kReadMsg = "/pms/api/readMsg";

// rebuildPushLink joins a path that starts with "/" onto base and returns absolute http or https
// links with their own host. It adds isAppConnect=Y with "?" or "&" ahead of any fragment:
// "/event/view#top" becomes base + "/event/view?isAppConnect=Y#top". An isAppConnect already in
// the link is not merged, and non-ASCII path text is percent-encoded as UTF-8. Anything else gives
// nullopt: an empty link, a scheme other than http or https, a bare relative path, spaces or
// control characters, a bad escape, or an empty host.
TEST(PushLinkTest, RebuildsTheLinkWithIsAppConnect) {
  const std::string base = "https://m.corvadin.co.kr";
  struct Case {
    const char* link;
    std::optional<std::string> expected;
  } valid[] =
      {
          {"/event/view", base + "/event/view?isAppConnect=Y"},
          {"/event/view?id=7", base + "/event/view?id=7&isAppConnect=Y"},
          {"/event/view?", base + "/event/view?&isAppConnect=Y"},
          {"/event/view#top", base + "/event/view?isAppConnect=Y#top"},
          {"/e?isAppConnect=Y", base + "/e?isAppConnect=Y&isAppConnect=Y"},
          {"/e?a=1%262", base + "/e?a=1%262&isAppConnect=Y"},
          {"/e?q=a%20b#x?y", base + "/e?q=a%20b&isAppConnect=Y#x?y"},
          {"https://other.example/p", std::string("https://other.example/p?isAppConnect=Y")},
          {"http://m.corvadin.co.kr", std::string("http://m.corvadin.co.kr?isAppConnect=Y")},
          {"/이벤트", base + "/%EC%9D%B4%EB%B2%A4%ED%8A%B8?isAppConnect=Y"},
      },
    refused[] = {
        {"", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"corvamall://showPushSettingView", std::nullopt},
        {"/event view", std::nullopt},
        {"/e?a=%zz", std::nullopt},
        {"https:/\\evil", std::nullopt},
        {"https://", std::nullopt},
        {"event/view", std::nullopt},
        {"/a\nb", std::nullopt},
    };
  // Streaming c.link names the failing input, since both tables share one loop shape and one Case
  // type.
  for (const auto& c : valid) EXPECT_EQ(rebuildPushLink(c.link, base), c.expected) << c.link;
  for (const auto& c : refused) EXPECT_EQ(rebuildPushLink(c.link, base), c.expected) << c.link;
}

// Only a positive integer that fits int64, given as a JSON number or as a string of decimal
// digits, yields an id. Zero, signs, fractions, "4a", empty text, a value past the int64 range,
// null, bool, and any top level that is not an object all give nullopt.
TEST(PushMessageIdTest, ReadsPositiveIdsOnly) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {R"({"i":7})", 7},
      {R"({"i":"42"})", 42},
      {R"({"i":0})", std::nullopt},
      {R"({"i":-3})", std::nullopt},
      {R"({"i":"4a"})", std::nullopt},
      {R"({"i":"-4"})", std::nullopt},
      {R"({"i":1.5})", std::nullopt},
      {R"({"i":18446744073709551615})", std::nullopt},
      {R"({"i":"99999999999999999999"})", std::nullopt},
      {R"({"i":""})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([1])", std::nullopt},
      {R"("i")", std::nullopt},
      {R"({"i":null})", std::nullopt},
      {R"({"i":true})", std::nullopt},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(pushMessageId(json::parse(text)), id) << text;
}

// Every test here starts certified, with the container open and read reports answered with kOk;
// each test picks its own look-up answer through serve().
class PushReceptionTest : public test::PushTest {
 protected:
  void SetUp() override {
    certify();
    openContainer();
    http.answer(kReadMsg, reply(200, test::kOk));
  }
  // Each call replaces the look-up answer. Every later look-up gets the whole list with code
  // "000", and the push's "i" picks which entry is shown: payload(2) against three messages shows
  // the one with msgId 2.
  void serve(std::vector<json> messages) {
    http.answer(kNewMsg, reply(200, json{{"code", "000"}, {"messages", messages}}.dump()));
  }
  // The id is taken as json so tests can send 0, strings or other malformed ids under "i"; the
  // text becomes aps.alert, the fallback alert's message.
  static json payload(json id, const std::string& text = "새 소식") {
    return {{"aps", {{"alert", text}, {"sound", "default"}}}, {"i", id}};
  }
  UIAlertController* alert() { return shownAlert(); }
  size_t loads() { return web().loads.size(); }
  // Read reports in the order they were sent, across the whole test. The queue tests compare this
  // with the order the alerts appeared.
  std::vector<std::int64_t> readIds() {
    std::vector<std::int64_t> ids;
    for (const auto& body : bodiesTo(kReadMsg)) ids.push_back(body["msgId"]);
    return ids;
  }
  // Origin passed to the page dialogs in the blocking test below.
  static inline const DialogOrigin kStorePage{"https://m.corvadin.co.kr/estore/kr/ko/", true};
};

// Both entry points are run in turn: the delegate callback for a push that arrives, and the client
// fed the launch-key form that a push which started the app arrives in.
TEST_F(PushReceptionTest, AMessageIsShownReportedReadAndConfirmOpensItsLink) {
  serve(
      {{{"msgId", 7}, {"title", "이벤트"}, {"text", "오늘만 할인"}, {"link", "/event/view?id=7"}}});
  for (const char* tag : {"didReceive", "didFinish"}) {
    SCOPED_TRACE(tag);
    // The badge is set to 5 in each round, so the check for 0 below shows that every shown alert
    // clears it.
    center.badge = 5;
    json given = payload(7);
    if (std::string(tag) == "didFinish") {
      // The launch form nests the same payload under the launch key; the tag is passed as it
      // stands and shows up in the client's log lines.
      given = {{PushClient::kLaunchRemoteNotificationKey, given}};
      client->receivePush(given, tag);
    } else {
      app->didReceiveRemoteNotification(given, ApplicationState::Background);
    }
    // The look-up answer, the alert and the read report are all delivered through the fake queue,
    // so nothing can be checked before it drains.
    queue.runUntilIdle();
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->title(), "이벤트");
    EXPECT_EQ(alert()->message(), "오늘만 할인");
    // Index 0 is "취소" and index 1 is "확인"; press(1) below is the confirm button, and it alone
    // loads a page.
    ASSERT_EQ(alert()->actions().size(), 2u);
    EXPECT_EQ(alert()->actions()[0].title, "취소");
    EXPECT_EQ(alert()->actions()[1].title, "확인");
    EXPECT_EQ(center.badge, 0);
    EXPECT_EQ(bodiesTo(kReadMsg).back()["msgId"], 7);
    size_t before = loads();
    alert()->press(1);
    ASSERT_EQ(loads(), before + 1);
    EXPECT_EQ(web().loads.back().url, "https://m.corvadin.co.kr/event/view?id=7&isAppConnect=Y");
  }
  // Found in the client's own store the second time: one look-up at the service.
  EXPECT_EQ(bodiesTo(kNewMsg).size(), 1u);
}

// Five pushes with no usable id: no "i" at all, id 0, a non-numeric string, a payload that is not
// an object, and "aps" that is not an object.
TEST_F(PushReceptionTest, APushWithoutAUsableIdShowsTheFallbackAtOnce) {
  for (json bad : {json{{"aps", {{"alert", "그냥 알림"}}}}, payload(0, "그냥 알림"),
                   payload("x1", "그냥 알림"), json("not an object"), json{{"aps", 5}}}) {
    SCOPED_TRACE(bad.dump());
    center.badge = 2;
    size_t reads = bodiesTo(kReadMsg).size();
    app->didReceiveRemoteNotification(bad, ApplicationState::Active);
    queue.runUntilIdle();
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->title(), "[Push Message]");
    // The fallback message is aps.alert when aps is an object, and empty text for the last two
    // payloads.
    EXPECT_EQ(alert()->message(), bad.is_object() && bad["aps"].is_object() ? "그냥 알림" : "");
    EXPECT_EQ(center.badge, 0);
    EXPECT_EQ(bodiesTo(kReadMsg).size(), reads) << "no id, nothing to report";
    size_t before = loads();
    alert()->press(1);
    EXPECT_EQ(loads(), before);
  }
  // Without an id the service is never asked, in any of the five rounds.
  EXPECT_TRUE(bodiesTo(kNewMsg).empty());
}

// An empty message list means id 99 is not found, so the alert falls back to the payload's own
// text.
TEST_F(PushReceptionTest, AMessageTheServiceDoesNotKnowFallsBack) {
  serve({});
  app->didReceiveRemoteNotification(payload(99, "원문"), ApplicationState::Active);
  queue.runUntilIdle();
  ASSERT_TRUE(alert());
  EXPECT_EQ(alert()->title(), "[Push Message]");
  EXPECT_EQ(alert()->message(), "원문");
}

// A look-up that fails in any way ends in the payload's own text, never in nothing.
TEST_F(PushReceptionTest, AFailedLookUpFallsBackToThePayloadsText) {
  const std::pair<const char*, HttpResponse> answers[] = {
      {"no answer", test::failure("Could not connect")},
      {"a server error", reply(500, "oops")},
      {"not JSON", reply(200, "<html>")},
      {"an error code", reply(200, R"({"code":"E999","msg":"x"})")},
      {"no messages member", reply(200, R"({"code":"000"})")},
  };
  int id = 40;
  for (const auto& [name, answer] : answers) {
    SCOPED_TRACE(name);
    http.answer(kNewMsg, answer);
    center.badge = 3;
    const size_t lookUps = bodiesTo(kNewMsg).size();
    app->didReceiveRemoteNotification(payload(++id, "원문 알림"), ApplicationState::Active);
    queue.runUntilIdle();
    EXPECT_EQ(bodiesTo(kNewMsg).size(), lookUps + 1) << "the look-up was made";
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->title(), "[Push Message]");
    EXPECT_EQ(alert()->message(), "원문 알림");
    EXPECT_EQ(center.badge, 0);
    // The fallback alert is answered and the queue drained, so the next round's alert is a new one
    // and not the one left on screen.
    alert()->press(1);
    queue.runUntilIdle();
  }
}

TEST_F(PushReceptionTest, AStructuredAlertShowsItsBodyUnderItsTitle) {
  app->didReceiveRemoteNotification({{"aps", {{"alert", {{"title", "제목"}, {"body", "본문"}}}}}},
                                    ApplicationState::Active);
  queue.runUntilIdle();
  ASSERT_TRUE(alert());
  // The title and body of a dictionary-form aps.alert are joined with a newline into the message;
  // the alert's title stays the fallback title.
  EXPECT_EQ(alert()->message(), "제목\n본문");
}

// Pushes that arrive while an alert is open wait their turn, in arrival order; each alert opens
// its own message's link, and each is reported read when it is shown, not before.
TEST_F(PushReceptionTest, PushesInARowAreShownInTurnEachWithItsOwnLink) {
  serve({{{"msgId", 1}, {"title", "첫째"}, {"text", "a"}, {"link", "/one"}},
         {{"msgId", 2}, {"title", "둘째"}, {"text", "b"}, {"link", "/two"}},
         {{"msgId", 3}, {"title", "셋째"}, {"text", "c"}, {"link", "/three"}}});
  // Message 1's alert stays open while 2 and 3 arrive, so those two wait.
  for (int id : {1, 2, 3}) {
    app->didReceiveRemoteNotification(payload(id), ApplicationState::Active);
    queue.runUntilIdle();
  }
  // Delivered again while it waits: still shown once.
  app->didReceiveRemoteNotification(payload(2), ApplicationState::Active);
  queue.runUntilIdle();
  // Only message 1 is on screen, so the waiting 2 and 3, and the duplicate 2, have not been
  // reported read.
  EXPECT_EQ(readIds(), std::vector<std::int64_t>{1}) << "only the alert on screen is read";
  const std::pair<const char*, const char*> expected[] = {
      {"첫째", "/one"}, {"둘째", "/two"}, {"셋째", "/three"}};
  std::vector<std::int64_t> reads;
  for (const auto& [title, path] : expected) {
    SCOPED_TRACE(title);
    // After each alert appears the expected reads grow by one: {1}, then {1, 2}, then {1, 2, 3}.
    reads.push_back(static_cast<std::int64_t>(reads.size() + 1));
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->title(), title);
    EXPECT_EQ(readIds(), reads);
    alert()->press(1);
    EXPECT_EQ(web().loads.back().url,
              std::string("https://m.corvadin.co.kr") + path + "?isAppConnect=Y");
    // The next waiting alert is presented only once the queue drains after the press.
    queue.runUntilIdle();
  }
  EXPECT_EQ(alert(), nullptr) << "none shown twice";
  EXPECT_EQ(readIds(), (std::vector<std::int64_t>{1, 2, 3}));
}

// The same message again while its alert is open is not shown twice; at most 50 wait, and a
// push beyond them is left unread at the service (its client finds it again later).
// However many come while one is on screen, every one waits its turn; the same message is
// never queued twice.
TEST_F(PushReceptionTest, WaitingPushesAreAllShownAndNeverDoubled) {
  // Sixty messages whose titles are "m" plus the id, so the loop below can read the id back from
  // the title.
  std::vector<json> messages;
  for (int id = 1; id <= 60; ++id) {
    messages.push_back({{"msgId", id}, {"title", "m" + std::to_string(id)}, {"text", "t"}});
  }
  serve(messages);
  test::LogCapture log;
  // Message 1 is shown and 2 to 60 wait behind it.
  for (int id = 1; id <= 60; ++id) {
    app->didReceiveRemoteNotification(payload(id), ApplicationState::Active);
    queue.runUntilIdle();
  }
  app->didReceiveRemoteNotification(payload(1), ApplicationState::Active);  // the one on screen
  app->didReceiveRemoteNotification(payload(30), ApplicationState::Active);  // one that waits
  queue.runUntilIdle();
  EXPECT_TRUE(log.contains("msgId:1 is already waiting or shown"));
  EXPECT_TRUE(log.contains("msgId:30 is already waiting or shown"));
  std::vector<std::int64_t> shown;
  // The bound of 70 ends the loop even if alerts never run out. substr(1) drops the "m", and
  // press(0) cancels so no page loads between turns.
  for (int turn = 0; turn < 70 && alert(); ++turn) {
    shown.push_back(std::stoll(alert()->title().substr(1)));
    alert()->press(0);
    queue.runUntilIdle();
  }
  std::vector<std::int64_t> expected(60);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(shown, expected);
  // Reads follow the order shown, one per id, so the two repeated pushes added no extra report.
  EXPECT_EQ(readIds(), expected);
}

// What the window's root may already present when a push arrives, and how it goes away.
TEST_F(PushReceptionTest, APushThatCannotBeShownWaitsForTheRootToBeFree) {
  // Message 8 is the push that must wait; message 9 is the push alert that blocks the root in two
  // of the cases.
  serve({{{"msgId", 8}, {"title", "기다린"}, {"text", "w"}, {"link", "/waited"}},
         {{"msgId", 9}, {"title", "먼저"}, {"text", "f"}, {"link", "/first"}}});
  struct Case {
    const char* name;
    std::function<void()> open;   // puts something over the root
    std::function<void()> close;  // the customer answers it
  } cases[] = {
      {"a page alert",
       [&] { container->runJavaScriptAlertPanelWithMessage("페이지 알림", kStorePage, [] {}); },
       [&] { alert()->press(0); }},
      {"the push settings screen", [&] { app->showPushSetting(); },
       [&] {
         // The settings screen is presented by the tab bar controller, the same root the waiting
         // push needs.
         auto* screen =
             dynamic_cast<PushViewController*>(app->m_tabBarController->presentedViewController());
         ASSERT_TRUE(screen);
         screen->onBackBtn(nullptr);
       }},
      {"another push's alert",
       [&] {
         app->didReceiveRemoteNotification(payload(9), ApplicationState::Active);
         queue.runUntilIdle();
         ASSERT_TRUE(alert());
         ASSERT_EQ(alert()->title(), "먼저");
       },
       [&] { alert()->press(0); }},
      {"a page alert over another push's alert",
       [&] {
         app->didReceiveRemoteNotification(payload(9), ApplicationState::Active);
         queue.runUntilIdle();
         // The page's alert is presented over push 9's alert, two levels above the root.
         container->runJavaScriptAlertPanelWithMessage("위에 뜬 알림", kStorePage, [] {});
       },
       [&] {
         // The page's alert lies on top: answering it leaves the first push's alert.
         UIViewController* top = app->m_tabBarController->presentedViewController();
         // The page alert is what push 9's alert presents, one level above the root's presented
         // controller.
         ASSERT_TRUE(top && top->presentedViewController());
         dynamic_cast<UIAlertController*>(top->presentedViewController())->press(0);
         queue.runUntilIdle();
         ASSERT_TRUE(alert());
         EXPECT_EQ(alert()->title(), "먼저");
         alert()->press(0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // readIds gathers every report in the test, so reports of 8 are counted before and after each
    // case, not in total.
    const auto readsOf8 = [&] {
      auto ids = readIds();
      return std::count(ids.begin(), ids.end(), 8);
    };
    const auto before = readsOf8();
    c.open();
    ASSERT_TRUE(app->m_tabBarController->presentedViewController());
    // Kept so the check below shows that the arriving push did not replace or cover what was
    // already presented.
    UIViewController* blocker = app->m_tabBarController->presentedViewController();
    test::LogCapture log;
    app->didReceiveRemoteNotification(payload(8), ApplicationState::Active);
    queue.runUntilIdle();
    // Control: the message was found and handed over; it waits, unread.
    ASSERT_TRUE(log.contains("pushMessageReceived - tag:didReceive msgId:8 success"));
    // A push that cannot be shown is not presented over the blocker.
    EXPECT_EQ(app->m_tabBarController->presentedViewController(), blocker);
    EXPECT_EQ(readsOf8(), before) << "not read before it is shown";
    c.close();
    // An ASSERT inside a close lambda only leaves the lambda, so a fatal failure there has to end
    // the test here.
    if (HasFatalFailure()) return;
    queue.runUntilIdle();
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->title(), "기다린");
    EXPECT_EQ(readsOf8(), before + 1) << "read once shown";
    alert()->press(1);
    EXPECT_EQ(web().loads.back().url, "https://m.corvadin.co.kr/waited?isAppConnect=Y");
    queue.runUntilIdle();
    // After the waiting alert is answered nothing is left queued, in every case.
    EXPECT_EQ(alert(), nullptr);
  }
}

// Message 2 has a link but no title, 3 has a link that rebuildPushLink refuses, and 4 has no link.
TEST_F(PushReceptionTest, ALinkWithoutATitleOrARefusedLinkOpensNothing) {
  serve({{{"msgId", 1}, {"title", "좋은"}, {"text", "a"}, {"link", "/good"}},
         {{"msgId", 2}, {"text", "no title"}, {"link", "/x"}},
         {{"msgId", 3}, {"title", "나쁜"}, {"text", "c"}, {"link", "javascript:alert(1)"}},
         {{"msgId", 4}, {"title", "없는"}, {"text", "d"}}});
  for (int id : {2, 3, 4}) {
    SCOPED_TRACE(id);
    // An earlier message's link is never what a later alert opens.
    app->didReceiveRemoteNotification(payload(1), ApplicationState::Active);
    queue.runUntilIdle();
    // Message 1 is cancelled, so "/good" is never loaded and the loads counted below start clean.
    alert()->press(0);
    app->didReceiveRemoteNotification(payload(id), ApplicationState::Active);
    queue.runUntilIdle();
    ASSERT_TRUE(alert());
    size_t before = loads();
    alert()->press(1);
    EXPECT_EQ(loads(), before);
  }
}

TEST_F(PushReceptionTest, ALocalNotificationShowsNothing) {
  test::LogCapture log;
  app->didReceiveLocalNotification({{"alertBody", "x"}});
  queue.runUntilIdle();
  EXPECT_EQ(alert(), nullptr);
  EXPECT_TRUE(log.contains("AppDelegate::didReceiveLocalNotification"));
  // The only request is SetUp's certification. Registering the read-report answer sends nothing.
  EXPECT_TRUE(http.requests().size() == 1u) << "only the certification";
}

TEST_F(PushReceptionTest, TheApplicationStateIsNamedInTheLog) {
  serve({});
  for (auto [state, name] : {std::pair{ApplicationState::Active, "active"},
                             std::pair{ApplicationState::Inactive, "inactive"},
                             std::pair{ApplicationState::Background, "background"}}) {
    test::LogCapture log;
    app->didReceiveRemoteNotification(payload(5), state);
    // The state name is logged as the push is received, before the queue runs.
    EXPECT_TRUE(log.contains(std::string("application state: ") + name));
    queue.runUntilIdle();
    // The alert is closed so the next round's push is not queued behind it.
    if (alert()) alert()->press(0);
  }
}

// A push that launched the app is shown over the intro; when the container replaces the intro,
// the alert comes back over it, unless it was answered.
class LaunchPushTest : public test::PushTest {};

// No SetUp is shared here, so this test certifies and registers its answers itself, and no
// container is open at first.
TEST_F(LaunchPushTest, ALaunchPushShownOverTheIntroComesBackOverTheContainer) {
  certify();
  http.answer(kReadMsg, reply(200, test::kOk));
  http.answer(
      kNewMsg,
      reply(200, json{{"code", "000"},
                      {"messages",
                       {{{"msgId", 3}, {"title", "시작"}, {"text", "x"}, {"link", "/launch"}}}}}
                     .dump()));
  for (bool answeredOverTheIntro : {false, true}) {
    SCOPED_TRACE(answeredOverTheIntro);
    // Each round starts on a new window whose root is a bare intro controller. Resetting mainView
    // and the tab bar controller removes any container from the round before.
    app->window = std::make_shared<UIWindow>(Rect{0, 0, 375, 667});
    auto intro = std::make_shared<UIViewController>();
    app->window->setRootViewController(intro);
    app->mainView.reset();
    app->m_tabBarController.reset();
    // The launch payload holds only the id, with no aps, so the title comes from the looked-up
    // message.
    client->receivePush({{PushClient::kLaunchRemoteNotificationKey, {{"i", 3}}}}, "didFinish");
    queue.runUntilIdle();
    auto* overIntro = dynamic_cast<UIAlertController*>(intro->presentedViewController());
    ASSERT_TRUE(overIntro);
    EXPECT_EQ(overIntro->title(), "시작");
    // "확인" before the container exists opens nothing.
    if (answeredOverTheIntro) overIntro->press(1);
    // createMain and showMain replace the intro with the container.
    app->createMain();
    app->showMain();
    auto* shown =
        dynamic_cast<UIAlertController*>(app->m_tabBarController->presentedViewController());
    // The alert moves over the container only when it was not answered over the intro.
    EXPECT_EQ(shown != nullptr, !answeredOverTheIntro);
    // In both rounds nothing is left presented over the intro.
    EXPECT_EQ(intro->presentedViewController(), nullptr);
    if (!shown) continue;
    shown->press(1);
    EXPECT_EQ(web().loads.back().url, "https://m.corvadin.co.kr/launch?isAppConnect=Y");
  }
}

}  // namespace
}  // namespace corva
