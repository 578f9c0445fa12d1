/*
 * Tests how text a page passes to its alert is read and handled. readDialogMessage sorts the text
 * into a kind and an optional login object, loginFieldsOf turns that object into text fields, and
 * displayableText replaces bytes that are not UTF-8. The DialogTest fixture then drives the
 * container's alert, confirm and prompt handlers. It checks that bridge messages from the store's
 * page, with the web process's proof, are acted on without showing anything, and that other text
 * is shown as an alert. It also checks that each completion the tests pass runs once, including
 * when the alerts are dismissed from elsewhere.
 */
#include <deque>
#include <filesystem>

#include "app/appDelegate.h"
#include "services/globalObject.h"
#include "support/alertChecks.h"
#include "support/appProcess.h"
#include "support/containerFixture.h"
#include "support/fakes.h"
#include "ui/uiAlertController.h"
#include "ui/uiWindow.h"
#include "web/dialogBridge.h"
#include "web/mainView.h"

namespace corva {
namespace {

using Kind = DialogMessageKind;
using nlohmann::json;

// A login message in the form the table reads: the marker, one colon, then a JSON object. The
// fixture tests reuse it, both from the store and from other origins.
constexpr const char* kLogin =
    R"(getUserInfoForIPPromotion:{"userName":"테스트","userId":"apptest","memberId":12345})";

// The message table, first match wins.
TEST(DialogBridge, MessageTable) {
  // Each row pairs a message with the kind and the login object expected; nullopt means nothing is
  // handed over.
  struct Row {
    std::string text;
    Kind kind;
    std::optional<json> login;
  };
  const json full = {{"userName", "테스트"}, {"userId", "apptest"}, {"memberId", 12345}};
  // The login marker is checked before push: the marker without a colon gives LoginIgnored even
  // when pushpia.PushOk follows. Only the exact "pushpia.PushOk" turns push on; other
  // "pushpia.Push" texts turn it off. The last row's explicit length of 15 keeps its leading NUL
  // byte, and it still reads as PushOn.
  const Row rows[] = {
      {kLogin, Kind::Login, full},
      {std::string("any prefix ") + kLogin, Kind::Login, full},
      {R"(getUserInfoForIPPromotion: {"userId":"a"} )", Kind::Login, json{{"userId", "a"}}},
      {"getUserInfoForIPPromotion:{}", Kind::Login, json::object()},
      // parses, but not as an object / does not parse: handed over as nothing
      {"getUserInfoForIPPromotion:", Kind::Login, std::nullopt},
      {"getUserInfoForIPPromotion:{not json", Kind::Login, std::nullopt},
      {"getUserInfoForIPPromotion:[1,2]", Kind::Login, std::nullopt},
      {"getUserInfoForIPPromotion:\"text\"", Kind::Login, std::nullopt},
      {"getUserInfoForIPPromotion:42", Kind::Login, std::nullopt},
      {"getUserInfoForIPPromotion:null", Kind::Login, std::nullopt},
      {"getUserInfoForIPPromotion:{\"userId\":\"a\"} trailing", Kind::Login, std::nullopt},
      {"getUserInfoForIPPromotion:{\"userId\":\"\xff\"}", Kind::Login, std::nullopt},
      // no separator, or more than one: nothing handed over
      {"getUserInfoForIPPromotion", Kind::LoginIgnored, std::nullopt},
      {"getUserInfoForIPPromotion {\"userId\":\"a\"}", Kind::LoginIgnored, std::nullopt},
      {"getUserInfoForIPPromotion:{}getUserInfoForIPPromotion:{}", Kind::LoginIgnored,
       std::nullopt},
      {"getUserInfoForIPPromotion:getUserInfoForIPPromotion:", Kind::LoginIgnored, std::nullopt},
      // the login wins over push
      {"getUserInfoForIPPromotion pushpia.PushOk", Kind::LoginIgnored, std::nullopt},
      {"pushpia.PushOk", Kind::PushOn, std::nullopt},
      {"xx pushpia.PushOk yy", Kind::PushOn, std::nullopt},
      {"pushpia.PushCancel", Kind::PushOff, std::nullopt},
      {"pushpia.Push", Kind::PushOff, std::nullopt},
      {"pushpia.PushOK", Kind::PushOff, std::nullopt},
      // case-sensitive, and anything else
      {"getuserinfoforippromotion:{}", Kind::Ordinary, std::nullopt},
      {"Pushpia.PushOk", Kind::Ordinary, std::nullopt},
      {"코르바 면세점 알림입니다.", Kind::Ordinary, std::nullopt},
      {"", Kind::Ordinary, std::nullopt},
      {std::string("\0pushpia.PushOk", 15), Kind::PushOn, std::nullopt},
  };
  for (const Row& row : rows) {
    DialogMessage m = readDialogMessage(row.text);
    EXPECT_EQ(m.kind, row.kind) << row.text;
    EXPECT_EQ(m.login, row.login) << row.text;
    // Every kind but Ordinary counts as a bridge message, LoginIgnored included.
    EXPECT_EQ(isBridgeMessage(m.kind), row.kind != Kind::Ordinary) << row.text;
  }
}

// A 1 MiB name (1 << 20 bytes) must come back whole. An array nested 100000 deep as userId still
// yields a login object, with that field read as "(null)".
TEST(DialogBridge, HugeLoginPayloads) {
  // A long name is kept whole; deep nesting is no payload and no crash.
  std::string name(1 << 20, 'a');
  DialogMessage m = readDialogMessage("getUserInfoForIPPromotion:{\"userName\":\"" + name + "\"}");
  ASSERT_TRUE(m.login);
  EXPECT_EQ(loginFieldsOf(m.login).userName, name);
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  m = readDialogMessage("getUserInfoForIPPromotion:{\"userId\":" + deep + "}");
  ASSERT_TRUE(m.login);
  EXPECT_EQ(loginFieldsOf(m.login).userId, "(null)");
}

TEST(DialogBridge, LoginFieldsInTheirTextForm) {
  // Strings lose their quotes and integers keep their digits, even 18446744073709551615 (2^64 −
  // 1). A float with no fraction reads as an integer (12345.0 → "12345"), 1e300 → "1e+300",
  // booleans → "1"/"0", and null, arrays and objects → "(null)".
  const std::pair<const char*, const char*> rows[] = {
      {R"("kim")", "kim"},
      {R"("")", ""},
      {"12345", "12345"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"12345.0", "12345"},
      {"1.5", "1.5"},
      {"1e300", "1e+300"},
      {"true", "1"},
      {"false", "0"},
      {"null", "(null)"},
      {"[1]", "(null)"},
      {R"({"a":1})", "(null)"},
  };
  for (const auto& [value, text] : rows) {
    // Each value is spliced into {"memberId":...} so that only the one field's conversion is
    // tested.
    json object = json::parse(std::string(R"({"memberId":)") + value + "}");
    EXPECT_EQ(loginFieldsOf(object).memberId, text) << value;
  }
  // With no object at all, every field reads "(null)"; a field missing from a partial object reads
  // the same.
  LoginFields none = loginFieldsOf(std::nullopt);
  EXPECT_EQ(none.userName, "(null)");
  EXPECT_EQ(none.userId, "(null)");
  EXPECT_EQ(none.memberId, "(null)");
  LoginFields partial = loginFieldsOf(json{{"userId", "kim"}});
  EXPECT_EQ(partial.userId, "kim");
  EXPECT_EQ(partial.userName, "(null)");
}

// Each byte that cannot start or continue a valid sequence becomes U+FFFD (EF BF BD). The overlong
// C0 AF and the cut-short E2 82 give two each, the surrogate ED A0 80 gives three, and F4 90 80
// 80, above U+10FFFF, gives four. A valid four-byte character passes unchanged.
TEST(DialogBridge, DisplayableTextReplacesWhatIsNotUtf8) {
  const std::pair<std::string, std::string> rows[] = {
      {"확인 ok", "확인 ok"},
      {"a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut short
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, out] : rows) {
    EXPECT_EQ(displayableText(in), out);
    // The replaced text must go into a json string and dump without throwing.
    EXPECT_NO_THROW(json(displayableText(in)).dump());
  }
}

// ---- the container's dialog handlers ----

class DialogTest : public test::ContainerFixture {
 protected:
  // Every DialogTest starts with the container already open.
  DialogTest() { openContainer(); }
  // Alerts still open answer the page when the app goes; `closed` must still be there then.
  ~DialogTest() override {
    container.reset();
    app.reset();
  }
  // Raises an alert; the number of times the page was let go on.
  int* alert(const std::string& text, DialogOrigin origin = kStorePage) {
    // A deque keeps its elements in place on emplace_back, so pointers returned by earlier calls
    // stay valid as more alerts are raised.
    auto* count = &closed->emplace_back(0);
    // The counts live as long as the last completion: an alert still queued when the fixture
    // goes answers the page after its members are gone.
    container->runJavaScriptAlertPanelWithMessage(text, origin,
                                                  [keep = closed, count] { ++*count; });
    return count;
  }
  static inline const DialogOrigin kStorePage{"https://m.corvadin.co.kr/estore/kr/ko/", true};

  // The deque is held by shared_ptr because each completion captures it as `keep`, so a late
  // answer still has its count to increment.
  std::shared_ptr<std::deque<int>> closed = std::make_shared<std::deque<int>>();
};

// An ordinary alert logs its text after "message :", has an empty title and one Default 확인 action,
// and lies on top of the window. The page goes on only when that button is pressed.
TEST_F(DialogTest, OrdinaryAlertWaitsForItsButton) {
  test::LogCapture log;
  int* done = alert("코르바 면세점 알림입니다.");
  EXPECT_TRUE(log.contains("message :코르바 면세점 알림입니다."));
  UIAlertController* shown = shownAlert();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->title(), "");
  EXPECT_EQ(shown->message(), "코르바 면세점 알림입니다.");
  ASSERT_EQ(shown->actions().size(), 1u);
  EXPECT_EQ(shown->actions()[0].title, "확인");
  EXPECT_EQ(shown->actions()[0].style, UIAlertActionStyle::Default);
  EXPECT_EQ(app->window->subviews().back(), shown->view());
  EXPECT_EQ(*done, 0);
  shown->press(0);
  EXPECT_EQ(*done, 1);
  EXPECT_EQ(shownAlert(), nullptr);
}

TEST_F(DialogTest, ConfirmAnswersWithItsButtons) {
  // Button 0 answers false and button 1 answers true; each press calls the completion once.
  for (size_t button : {0u, 1u}) {
    std::optional<bool> answer;
    int calls = 0;
    container->runJavaScriptConfirmPanelWithMessage("장바구니로 이동하시겠습니까?", kStorePage,
                                                    [&](bool ok) {
                                                      answer = ok;
                                                      ++calls;
                                                    });
    UIAlertController* shown = shownAlert();
    ASSERT_NE(shown, nullptr);
    test::expectCancelConfirmAlert(*shown, "장바구니로 이동하시겠습니까?");
    EXPECT_FALSE(answer);
    shown->press(button);
    EXPECT_EQ(answer, button == 1);
    EXPECT_EQ(calls, 1);
  }
}

// A prompt is answered at once with an empty string, not with its default text, and nothing is
// shown.
TEST_F(DialogTest, PromptAnswersEmptyAtOnce) {
  std::optional<std::string> answer;
  int calls = 0;
  container->runJavaScriptTextInputPanelWithPrompt("쿠폰 번호를 입력하세요.", "CORVA2024",
                                                   kStorePage, [&](std::optional<std::string> t) {
                                                     answer = t;
                                                     ++calls;
                                                   });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(answer, "");
  EXPECT_EQ(shownAlert(), nullptr);
}

// The shared values are written at once, but the login is only recorded after the queue runs.
TEST_F(DialogTest, LoginFromTheStoreIsTakenSilently) {
  int* done = alert(kLogin);
  EXPECT_EQ(*done, 1);
  EXPECT_EQ(shownAlert(), nullptr);
  EXPECT_EQ(shared("EC_USER_NAME"), "테스트");
  EXPECT_EQ(shared("EC_USER_ID"), "apptest");
  EXPECT_EQ(shared("EC_MEMBER_ID"), "12345");
  queue.runUntilIdle();
  EXPECT_TRUE(GlobalObject::isLogin());
}

// A LoginIgnored message lets the page go on without an alert and records nothing.
TEST_F(DialogTest, LoginWithoutSeparatorHandsNothingOver) {
  for (const char* text :
       {"getUserInfoForIPPromotion", "getUserInfoForIPPromotion:{}getUserInfoForIPPromotion:{}"}) {
    int* done = alert(text);
    EXPECT_EQ(*done, 1) << text;
    EXPECT_EQ(shownAlert(), nullptr) << text;
  }
  queue.runUntilIdle();
  EXPECT_EQ(shared("EC_USER_ID"), "");
  EXPECT_FALSE(GlobalObject::isLogin());
}

// Each push message is answered at once and logs its consent switch exactly once.
TEST_F(DialogTest, PushConsentMessagesSwitch) {
  test::LogCapture log;
  EXPECT_EQ(*alert("pushpia.PushOk"), 1);
  EXPECT_EQ(*alert("pushpia.PushCancel"), 1);
  EXPECT_EQ(shownAlert(), nullptr);
  EXPECT_EQ(log.count("AppDelegate::onSettingPush - push consent on"), 1u);
  EXPECT_EQ(log.count("AppDelegate::offSettingPush - push consent off"), 1u);
}

// Without the web process's proof, or with a committed page that is not the store's, the text
// is an alert.
TEST_F(DialogTest, BridgeMessagesFromElsewhereAreOrdinaryAlerts) {
  // The first origin is the store's URL without proof. The rest carry proof but are another host,
  // plain http, a host with the store's name as a prefix, a backslash before "@", about:blank, or
  // empty.
  const DialogOrigin origins[] = {
      {"https://m.corvadin.co.kr/estore/kr/ko/", false},  // the store's page, but no proof
      {"https://127.0.0.2/estore/kr/ko/", false},
      {"https://127.0.0.2/estore/kr/ko/", true},
      {"http://m.corvadin.co.kr/", true},
      {"https://m.corvadin.co.kr.evil.example/", true},
      {"https://evil.example\\@m.corvadin.co.kr/", true},
      {"about:blank", true},
      {"", true},
  };
  for (const DialogOrigin& origin : origins) {
    for (const char* text : {kLogin, "pushpia.PushOk", "getUserInfoForIPPromotion"}) {
      test::LogCapture log;
      int* done = alert(text, origin);
      UIAlertController* shown = shownAlert();
      ASSERT_NE(shown, nullptr) << origin.mainFrameURL << " " << text;
      EXPECT_EQ(shown->message(), text);
      EXPECT_TRUE(log.contains("shown as an alert"));
      EXPECT_FALSE(log.contains("push consent"));
      EXPECT_EQ(*done, 0);
      shown->press(0);
      EXPECT_EQ(*done, 1);
    }
  }
  queue.runUntilIdle();
  EXPECT_EQ(shared("EC_USER_ID"), "");
  EXPECT_FALSE(GlobalObject::isLogin());
}

TEST_F(DialogTest, AlertTextThatIsNotUtf8IsShownReplaced) {
  alert("bad \xff\xfe text");
  ASSERT_NE(shownAlert(), nullptr);
  EXPECT_EQ(shownAlert()->message(), "bad \xEF\xBF\xBD\xEF\xBF\xBD text");
  EXPECT_NO_THROW(shownAlert()->view()->describe().dump());
}

// The alert keeps the full 1048576-byte message (1 << 20), while every log line stays under 5000
// bytes and records the length instead.
TEST_F(DialogTest, HugeAlertIsLoggedShortened) {
  test::LogCapture log;
  std::string text(1 << 20, 'x');
  alert(text);
  ASSERT_NE(shownAlert(), nullptr);
  EXPECT_EQ(shownAlert()->message().size(), text.size());
  ASSERT_TRUE(log.contains("message :"));
  for (const auto& line : log.lines) EXPECT_LT(line.size(), 5000u);
  EXPECT_TRUE(log.contains("…(1048576 bytes)"));
}

// The page never waits for an alert that cannot be seen or that went away unanswered.
TEST_F(DialogTest, PageNeverWaitsForever) {
  int* first = alert("first");
  ASSERT_NE(shownAlert(), nullptr);
  // Something presents over the first one: the second still lies on top.
  int* second = alert("second");
  ASSERT_EQ(shownAlert()->message(), "first");
  UIViewController* top = shownAlert()->presentedViewController();
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(static_cast<UIAlertController*>(top)->message(), "second");
  EXPECT_EQ(*second, 0);
  // Dismissed from elsewhere (the whole stack goes): both pages go on, once each.
  app->window->rootViewController()->dismissViewControllerAnimated(false);
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(*second, 1);

  std::optional<bool> answer;
  // A confirm dismissed without a button press answers false.
  container->runJavaScriptConfirmPanelWithMessage("?", kStorePage, [&](bool ok) { answer = ok; });
  app->window->rootViewController()->dismissViewControllerAnimated(false);
  EXPECT_EQ(answer, false);
}

}  // namespace
}  // namespace corva
