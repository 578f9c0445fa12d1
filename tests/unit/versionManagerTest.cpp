/*
 * Unit tests for VersionManager, run on the StartupTest fixture's virtual main queue and clock,
 * its time zone, HTTP stub, background threads, launcher and exit recorder. The decision tests
 * call the force-update predicate directly with version pairs and start dates. The request tests
 * start checkVersionWithCompletion, stub an answer and drain the queue, then expect either exactly
 * one completion with true or the notice in the key window. The notice tests read back the view
 * tree that showForceUpdateAlertWithStoreUrl builds, then press its button to see which address is
 * opened and that the process ends with 0.
 */
#include <set>
#include <thread>

#include "services/globalInfo.h"
#include "startup/versionManager.h"
#include "support/startupFixture.h"
#include "ui/uiApplication.h"
#include "ui/uiWindow.h"

namespace corva {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// Gives every test a key 375 × 667 window and records each value the completion received and each
// thread that ran it.
class VersionManagerTest : public test::StartupTest {
 protected:
  // The window is made key here because the notice tests look for the notice among this window's
  // subviews. NoKeyWindowShowsNothing clears the key window to show the opposite case.
  VersionManagerTest() {
    window = std::make_shared<UIWindow>(Rect{0, 0, 375, 667});
    window->makeKeyAndVisible();
  }
  // Starts a check; the completion's calls are counted.
  void check() {
    // The completion appends its flag, so a duplicate call shows up as a second element and a
    // missing call as an empty vector. The thread set lets the request table check which thread
    // delivered every call.
    VersionManager::sharedInstance()->checkVersionWithCompletion([this](bool goOn) {
      completions.push_back(goOn);
      completionThreads.insert(std::this_thread::get_id());
    });
  }
  // auto drops the reference, so views is a copy of the list, and removing each view cannot
  // disturb the loop. Table tests call this between rows so one row's notice does not leak into
  // the next row's checks.
  void clearWindow() {
    auto views = window->subviews();
    for (auto& v : views) v->removeFromSuperview();
  }

  std::shared_ptr<UIWindow> window;
  // One entry per completion call, in call order; {true} means exactly one call that let startup
  // go on.
  std::vector<bool> completions;
  std::set<std::thread::id> completionThreads;
};

// --- the decision ---

enum class Day { Yesterday, Today, Tomorrow, Literal };

// Each row expects forced only when the remote version is numerically newer and the start date has
// been reached. The table runs in zones from UTC−8 to UTC+14, so yesterday and today must count as
// reached and tomorrow as not, wherever the device is.
TEST_F(VersionManagerTest, DecisionRowsInEveryTimeZone) {
  struct Row {
    const char* local;
    const char* remote;
    Day day;
    // Read only when day is Day::Literal; otherwise the date is built relative to the current
    // zone.
    const char* literal;
    bool forced;
  } rows[] = {
      {"3.2.0", "3.2.1", Day::Yesterday, "", true},
      {"3.2.0", "3.2.1", Day::Today, "", true},
      {"3.2.0", "3.2.1", Day::Tomorrow, "", false},
      {"3.10.0", "3.9.9", Day::Yesterday, "", false},  // numeric, not textual
      {"3.9.9", "3.10.0", Day::Yesterday, "", true},
      {"3.2", "3.2.0", Day::Yesterday, "", false},  // a missing part is 0
      {"3.2", "3.2.1", Day::Yesterday, "", true},
      {"3.2.1", "3.2.1.7", Day::Yesterday, "", false},  // a fourth part is never read
      {"3.2.0.9", "3.2.1", Day::Yesterday, "", true},
      {"3.3.0", "3.2.9", Day::Yesterday, "", false},
      {"4.0.0", "3.99.99", Day::Yesterday, "", false},
      {"3.2.0", "4", Day::Yesterday, "", true},
      {"3.2.0", "3.2.1b", Day::Yesterday, "", true},  // leading digits
      {"3.2.x", "3.2.0", Day::Yesterday, "", false},  // no digits: 0
      {"", "0.0.1", Day::Yesterday, "", true},
      {"3.2.0", "", Day::Yesterday, "", false},
      {"3.2.0", "3.3.0", Day::Literal, "2024/01/01", false},  // does not parse
      {"3.2.0", "3.3.0", Day::Literal, "2024-01-01", true},
      {"3.2.0", "3.3.0", Day::Literal, "2024-1-5", true},
      {"3.2.0", "3.3.0", Day::Literal, "2024-13-01", false},
      {"3.2.0", "3.3.0", Day::Literal, "2024-02-30", false},
      {"3.2.0", "3.3.0", Day::Literal, "2024-02-29", true},
      {"3.2.0", "3.3.0", Day::Literal, "24-01-01", false},
      {"3.2.0", "3.3.0", Day::Literal, "2024-01-01 ", false},
      {"3.2.0", "3.3.0", Day::Literal, "", false},
      {"3.2.0", "3.3.0", Day::Literal, "9999-12-31", false},
  };
  for (const char* tz : {"Asia/Seoul", "UTC", "America/Los_Angeles", "Pacific/Kiritimati"}) {
    zone.set(tz);
    for (const Row& r : rows) {
      // The relative dates are rebuilt inside the zone loop, after each zone change, so each row
      // compares against the calendar of the zone just set.
      std::string date = r.day == Day::Yesterday  ? localDate(-1)
                         : r.day == Day::Today    ? localDate(0)
                         : r.day == Day::Tomorrow ? localDate(1)
                                                  : r.literal;
      EXPECT_EQ(
          VersionManager::sharedInstance()->isForceUpdateRequiredWithLocal(r.local, r.remote, date),
          r.forced)
          << tz << ": " << r.local << " vs " << r.remote << " from " << date;
    }
  }
}

// Pins the first instant an update counts as started. For each zone, one second before local
// midnight of the start date must not force, and midnight itself must. The July Los Angeles row
// checks that the summer offset is used there, not the winter one.
TEST_F(VersionManagerTest, UpdateStartsAtLocalMidnight) {
  struct Row {
    const char* zone;
    const char* date;
    long long midnight;  // seconds since the epoch
  } rows[] = {
      {"UTC", "2025-12-06", 1764979200},
      {"Asia/Seoul", "2025-12-06", 1764946800},
      {"America/Los_Angeles", "2025-12-06", 1765008000},
      {"America/Los_Angeles", "2025-07-01", 1751353200},  // daylight-saving time
      {"Pacific/Kiritimati", "2025-12-06", 1764928800},
      {"Asia/Kolkata", "2025-12-06", 1764959400},
  };
  for (const Row& r : rows) {
    zone.set(r.zone);
    // from_time_t turns the epoch seconds into the time_point that the static overload takes as
    // the current instant.
    auto midnight = system_clock::from_time_t(r.midnight);
    EXPECT_FALSE(
        VersionManager::isForceUpdateRequired("1.0.0", "1.0.1", r.date, midnight - seconds(1)))
        << r.zone << " " << r.date;
    EXPECT_TRUE(VersionManager::isForceUpdateRequired("1.0.0", "1.0.1", r.date, midnight))
        << r.zone << " " << r.date;
  }
}

// The instance method takes the current instant from the fixture's clock instead of a parameter.
// Advancing the queue moves that clock forward.
TEST_F(VersionManagerTest, DecisionReadsNowFromTheClock) {
  // 2025-12-06 14:46 in Seoul on the virtual clock; the next day starts 9h13m20s later.
  auto& manager = *VersionManager::sharedInstance();
  EXPECT_FALSE(manager.isForceUpdateRequiredWithLocal("3.2.0", "3.2.1", "2025-12-07"));
  // 9h13m19s brings the clock one second short of Seoul midnight on 2025-12-07, so the update is
  // still not forced. The next one-second step reaches it.
  queue.advance(seconds(9 * 3600 + 13 * 60 + 19));
  EXPECT_FALSE(manager.isForceUpdateRequiredWithLocal("3.2.0", "3.2.1", "2025-12-07"));
  queue.advance(seconds(1));
  EXPECT_TRUE(manager.isForceUpdateRequiredWithLocal("3.2.0", "3.2.1", "2025-12-07"));
}

// --- the request and its answers ---

TEST_F(VersionManagerTest, RequestIsAGetWithTheFixedQueryAndTenSecondTimeout) {
  // The check must send exactly one request at once, before any turn of the queue.
  check();
  auto requests = http.requests();
  ASSERT_EQ(requests.size(), 1u);
  const HttpRequest& r = requests[0].request;
  EXPECT_EQ(r.method, "GET");
  // The request is checked both against the table's base address and as literal text. This pins
  // the query string and the default table together.
  EXPECT_EQ(r.url, globalInfo().url("getAppVersion") + "?ncode=01&pcode=02");
  EXPECT_EQ(r.url, "https://m.corvadin.co.kr/estore/kr/ko/getAppVersion?ncode=01&pcode=02");
  EXPECT_EQ(r.timeout, seconds(10));
  EXPECT_TRUE(r.body.empty());
  EXPECT_TRUE(r.headers.empty());
  // false means the request does not hold the calling thread while it waits.
  EXPECT_FALSE(requests[0].blocking);
}

// In these rows the notice appears, with no completion, only for a status 200 JSON object that has
// all of the following: a code equal to 200 (as a number, as 200.0 or as numeric text), a version
// given as text, and an updateStartDate in the date pattern that has been reached. Every other
// answer, including transport failures and an oversized body, must produce exactly one completion
// with true and leave the window empty.
TEST_F(VersionManagerTest, EveryAnswerEitherGoesOnOrStopsOnTheNotice) {
  const std::string yesterday = localDate(-1);
  const std::string tomorrow = localDate(1);
  // body wraps the JSON in a status 200 reply.
  auto body = [](const std::string& json) { return test::reply(200, json); };
  // forced builds an answer with version 3.2.1, dated yesterday, so the code value passed in
  // decides the row.
  auto forced = [&](const std::string& code) {
    return R"({"code":)" + code + R"(,"version":"3.2.1","updateStartDate":")" + yesterday + "\"}";
  };
  // The huge-body row pads a forced answer with 2 << 20 = 2,097,152 spaces. Its content would
  // otherwise force the notice, so only its size can explain the expected go-on.
  struct Row {
    const char* name;
    HttpResponse response;
    bool notice;
  } rows[] = {
      {"forced, dated yesterday", versionAnswer(yesterday), true},
      {"forced, dated today", versionAnswer(localDate(0)), true},
      {"dated tomorrow", versionAnswer(tomorrow), false},
      {"same version", body(R"({"code":200,"version":"3.2.0","updateStartDate":"2020-01-01"})"),
       false},
      {"code as text", body(forced("\"200\"")), true},
      {"code 200.0", body(forced("200.0")), true},
      {"code 500", body(forced("500")), false},
      {"code text not numeric", body(forced("\"ok\"")), false},
      {"code true", body(forced("true")), false},
      {"code null", body(forced("null")), false},
      {"code absent", body(R"({"version":"3.2.1","updateStartDate":"2020-01-01"})"), false},
      {"status 404", test::reply(404, forced("200")), false},
      {"status 500", test::reply(500, forced("200")), false},
      {"transport error", test::failure("connection refused"), false},
      {"not JSON", body("<html>busy</html>"), false},
      {"empty body", body(""), false},
      {"array", body("[200]"), false},
      {"truncated JSON", body(forced("200").substr(0, 30)), false},
      {"version is a number", body(R"({"code":200,"version":3.3,"updateStartDate":"2020-01-01"})"),
       false},
      {"version absent", body(R"({"code":200,"updateStartDate":"2020-01-01"})"), false},
      {"start date absent", body(R"({"code":200,"version":"3.3.0"})"), false},
      {"start date a number", body(R"({"code":200,"version":"3.3.0","updateStartDate":20200101})"),
       false},
      {"start date other pattern", versionAnswer("2024/01/01"), false},
      {"store address not a text", versionAnswer(yesterday, R"(,"storeUrl":7)"), true},
      {"huge body", body(forced("200") + std::string(2 << 20, ' ')), false},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh shared instance for each row keeps the previous row's check from affecting this one.
    VersionManager::resetSharedInstance();
    clearWindow();
    completions.clear();
    http.answer("/estore/kr/ko/getAppVersion", row.response);
    // Counting the background threads first lets exactly one new thread be attributed to this
    // row's read.
    size_t threadsBefore = background.threads.size();
    check();
    EXPECT_TRUE(completions.empty()) << "the outcome comes through the main queue";
    // Draining the main queue runs everything the check posted, through to the outcome.
    queue.runUntilIdle();
    // The answer was read off the main thread.
    ASSERT_EQ(background.threads.size(), threadsBefore + 1);
    EXPECT_NE(background.threads.back(), std::this_thread::get_id());
    if (row.notice) {
      // While the notice is up, the completion is held back, so startup never continues.
      EXPECT_TRUE(completions.empty());
      EXPECT_NE(button("확인"), nullptr);
    } else {
      EXPECT_EQ(completions, std::vector<bool>{true});
      EXPECT_EQ(button("확인"), nullptr);
      EXPECT_TRUE(window->subviews().empty());
    }
  }
  // Across every row, each completion ran on the test's own thread, the one that drains the main
  // queue.
  EXPECT_EQ(completionThreads, std::set<std::thread::id>{std::this_thread::get_id()});
}

// No answer is stubbed, so only the ten-second timeout can end the check. At 9999 ms nothing has
// been delivered; at exactly 10000 ms the check gives up and lets startup go on.
TEST_F(VersionManagerTest, NoAnswerWithinTenSecondsGoesOn) {
  check();
  queue.advance(std::chrono::milliseconds(9999));
  EXPECT_TRUE(completions.empty());
  queue.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(completions, std::vector<bool>{true});
}

// With no info table, or one whose base address is only a scheme, the check completes with true
// synchronously and sends nothing.
TEST_F(VersionManagerTest, NoTableEntryOrBadAddressGoesOnAtOnceWithoutARequest) {
  VersionManager::sharedInstance()->setInfo(nullptr);
  check();
  EXPECT_EQ(completions, std::vector<bool>{true});  // on the calling thread, before any turn
  completions.clear();
  VersionManager::sharedInstance()->setInfo(
      std::make_shared<globalInfo>(services.bundle, "https://"));
  check();
  EXPECT_EQ(completions, std::vector<bool>{true});
  EXPECT_TRUE(http.requests().empty());
}

// Eight threads race to make the shared instance. All of them must get one pointer, the same one
// later calls return, and it must be built with the default info table.
TEST_F(VersionManagerTest, SharedInstanceIsMadeOnceFromAnyThread) {
  VersionManager::resetSharedInstance();
  std::vector<VersionManager*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = VersionManager::sharedInstance(); });
  }
  for (auto& t : threads) t.join();
  for (VersionManager* m : seen) EXPECT_EQ(m, seen[0]);
  EXPECT_EQ(VersionManager::sharedInstance(), seen[0]);
  EXPECT_EQ(VersionManager::sharedInstance()->info()->url("getAppVersion"),
            "https://m.corvadin.co.kr/estore/kr/ko/getAppVersion");
}

// --- the notice ---

TEST_F(VersionManagerTest, NoticeTextsAndMeasures) {
  // Three screen sizes. The card stays 270 wide and centred on both axes, while its height follows
  // the text.
  for (Rect screen : {Rect{0, 0, 375, 667}, Rect{0, 0, 414, 896}, Rect{0, 0, 320, 480}}) {
    SCOPED_TRACE(screen.height);
    window = std::make_shared<UIWindow>(screen);
    window->makeKeyAndVisible();
    VersionManager::sharedInstance()->showForceUpdateAlertWithStoreUrl("https://apps.example.com");

    ASSERT_EQ(window->subviews().size(), 1u);
    // The notice's only direct child of the window is a full-screen dimming view of 40% black.
    UIView& dim = *window->subviews()[0];
    EXPECT_EQ(dim.frame(), screen);
    EXPECT_EQ(dim.backgroundColor(), (Color{0, 0, 0, 0.4}));
    EXPECT_EQ(dim.alpha(), 1);               // faded in from 0 ...
    EXPECT_EQ(dim.alphaTransition(), 0.25);  // ... over a quarter second

    ASSERT_EQ(dim.subviews().size(), 1u);
    UIView& card = *dim.subviews()[0];
    EXPECT_EQ(card.backgroundColor(), Color::white());
    EXPECT_EQ(card.cornerRadius(), 14);
    EXPECT_EQ(card.frame().width, 270);
    // The card's centre equals the screen's centre on both axes.
    EXPECT_DOUBLE_EQ(card.frame().x + card.frame().width / 2, screen.width / 2);
    EXPECT_DOUBLE_EQ(card.frame().y + card.frame().height / 2, screen.height / 2);

    // The card's children, in order, are title, message, separator and button. A cast returns null
    // if the order or a type differs, which fails the next assertion.
    ASSERT_EQ(card.subviews().size(), 4u);
    auto* title = dynamic_cast<UILabel*>(card.subviews()[0].get());
    auto* message = dynamic_cast<UILabel*>(card.subviews()[1].get());
    UIView* separator = card.subviews()[2].get();
    auto* ok = dynamic_cast<UIButton*>(card.subviews()[3].get());
    ASSERT_TRUE(title && message && ok);

    EXPECT_EQ(title->text(), "최신버전 업데이트");
    EXPECT_TRUE(title->bold);
    EXPECT_EQ(title->fontSize, 17);
    EXPECT_EQ(title->textColor, Color::black());
    EXPECT_EQ(title->textAlignment, TextAlignment::Center);
    // Labels are inset 16 on each side, so their width is 270 − 32 = 238.
    EXPECT_EQ(title->frame().x, 16);
    EXPECT_EQ(title->frame().y, 24);
    EXPECT_EQ(title->frame().width, 270 - 32);
    EXPECT_GE(title->frame().height, 17);

    EXPECT_EQ(message->text(), "더 나은 서비스를 위하여 앱의 업데이트가 필요합니다.");
    EXPECT_FALSE(message->bold);
    EXPECT_EQ(message->fontSize, 13);
    EXPECT_EQ(message->numberOfLines, 0);
    EXPECT_EQ(message->textAlignment, TextAlignment::Center);
    EXPECT_LT(message->textColor.r, 0.5);  // dark grey, not black
    EXPECT_GT(message->textColor.r, 0);
    EXPECT_EQ(message->frame().x, 16);
    EXPECT_EQ(message->frame().width, 270 - 32);
    // Vertical stack: the title at 24, the message 14 below the title, the separator 20 below the
    // message, then the 44-high button. The card's height is therefore 24 + title + 14 + message +
    // 20 + 0.5 + 44.
    EXPECT_EQ(message->frame().y, title->frame().y + title->frame().height + 14);
    EXPECT_GE(message->frame().height, 2 * 13);  // the text takes two lines at this width

    EXPECT_EQ(separator->frame(),
              (Rect{0, message->frame().y + message->frame().height + 20, 270, 0.5}));
    EXPECT_EQ(separator->backgroundColor(), (Color{0.85, 0.85, 0.85, 1}));

    EXPECT_EQ(ok->title(), "확인");
    EXPECT_EQ(ok->titleColor, Color::black());
    EXPECT_EQ(ok->fontSize, 16);
    EXPECT_EQ(ok->frame(), (Rect{0, separator->frame().y + 0.5, 270, 44}));
    EXPECT_EQ(ok->frame().y + ok->frame().height, card.frame().height);
  }
}

// With no key window there is nowhere to attach the notice. Nothing is shown and the process does
// not end.
TEST_F(VersionManagerTest, NoKeyWindowShowsNothing) {
  UIApplication::shared().keyWindow = nullptr;
  VersionManager::sharedInstance()->showForceUpdateAlertWithStoreUrl("https://apps.example.com");
  EXPECT_TRUE(window->subviews().empty());
  EXPECT_TRUE(exits.empty());
}

// Confirming opens the store address only when it is an https URL, percent-encoded as a query. Any
// other address opens nothing. Either way the process ends with code 0; when an address is opened,
// the exit waits for the launcher's answer on the main queue, even when the launcher fails.
TEST_F(VersionManagerTest, ConfirmOpensTheEncodedStoreAddressThenEnds) {
  struct Row {
    const char* name;
    std::optional<std::string> storeUrl;
    std::optional<std::string> opened;
    bool launcherSucceeds = true;
  } rows[] = {
      {"plain", "https://apps.example.com/kr/app/id1149260012",
       "https://apps.example.com/kr/app/id1149260012"},
      {"hash, percent and blank", "https://apps.example.com/app?id=1#top 50%",
       "https://apps.example.com/app?id=1%23top%2050%25"},
      {"query characters stay", "https://a.example/p?x=1&y=(2)*!$',;:@/?~",
       "https://a.example/p?x=1&y=(2)*!$',;:@/?~"},
      {"non-ASCII", "https://apps.example.com/앱", "https://apps.example.com/%EC%95%B1"},
      {"launcher fails", "https://apps.example.com/x", "https://apps.example.com/x", false},
      {"absent", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"not https", "http://apps.example.com/x", std::nullopt},
      {"script", "javascript:alert(1)", std::nullopt},
      {"other scheme", "itms-apps://apps.example.com/x", std::nullopt},
      {"file", "file:///etc/passwd", std::nullopt},
      {"no URL", "apps.example.com/x", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearWindow();
    launcher.opened.clear();
    launcher.succeeds = row.launcherSucceeds;
    exits.clear();
    VersionManager::sharedInstance()->showForceUpdateAlertWithStoreUrl(row.storeUrl);
    // Drained so that anything the notice queued has run before the button is looked up.
    queue.runUntilIdle();
    UIButton* ok = button("확인");
    ASSERT_NE(ok, nullptr);
    // Showing the notice must not end the process by itself.
    EXPECT_TRUE(exits.empty());
    ok->sendAction();
    if (row.opened) {
      EXPECT_EQ(launcher.opened, std::vector<std::string>{*row.opened});
      EXPECT_TRUE(exits.empty()) << "ends only when the launcher has answered";
      queue.runUntilIdle();
    } else {
      EXPECT_TRUE(launcher.opened.empty());
    }
    EXPECT_EQ(exits, std::vector<int>{0});
  }
}

TEST_F(VersionManagerTest, ForcedAnswerWithoutStoreAddressEndsAtOnceOnConfirm) {
  // The second argument adds extra members to the answer; passing none leaves out storeUrl, while
  // the answer still forces.
  http.answer("/estore/kr/ko/getAppVersion", versionAnswer(localDate(-1), ""));
  check();
  queue.runUntilIdle();
  ASSERT_NE(button("확인"), nullptr);
  button("확인")->sendAction();
  EXPECT_TRUE(launcher.opened.empty());
  EXPECT_EQ(exits, std::vector<int>{0});
  // The completion is never called, so startup never goes on once the notice has been shown.
  EXPECT_TRUE(completions.empty());
}

// Characters allowed in a URL query stay as they are. Every other byte becomes %XX with uppercase
// hex, including each UTF-8 byte of non-ASCII text (é becomes two escapes). % is encoded too, so
// existing escapes are encoded a second time.
TEST(VersionManagerEncoding, PercentEncodingKeepsOnlyQueryCharacters) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"AZaz09-._~!$&'()*+,;=:@/?", "AZaz09-._~!$&'()*+,;=:@/?"},
      {"%", "%25"},
      {"#", "%23"},
      {" ", "%20"},
      {"\"<>\\^`{|}[]", "%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D"},
      {"é", "%C3%A9"},
      {"\n\t", "%0A%09"},
      {"%2F", "%252F"},  // already encoded text is encoded again, as the platform does
  };
  for (const Row& r : rows) EXPECT_EQ(VersionManager::percentEncodeForQuery(r.in), r.out) << r.in;
}

}  // namespace
}  // namespace corva
