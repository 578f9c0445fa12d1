// What leaves the app looks at who is there: the sign-in answer goes only to the page that
// asked, the site's logout counts only when the main frame commits it, and nothing reaches the
// desktop without a person's click. The real app against the store (127.0.0.1) and a hostile
// site (127.0.0.2); clicks are real (XTEST under Xvfb). Each attack has a control that shows
// it really ran.
#include <gtest/gtest.h>

#include <thread>

#include "support/realPointer.h"
#include "twoHostFixture.h"

namespace corva {
namespace {

using nlohmann::json;
using test::percentEncoded;
using namespace std::chrono_literals;

class AnswersAndHandOffsTest : public test::TwoHostTest {
 protected:
  AnswersAndHandOffsTest() {
    extraArgs.insert(extraArgs.end(), {"--sign-in-provider", sim.storeUrl() + "/oidc"});
  }
  std::string hostile(const std::string& attack, const std::string& target = "") const {
    return other.storeUrl() + "/estore/kr/ko/hostile?attack=" + attack +
           (target.empty() ? "" : "&target=" + percentEncoded(target));
  }
  // A store page with `url` in a frame, finished.
  void framed(const std::string& url) {
    open(sim.storeUrl() + "/estore/kr/ko/frametest?frame=" + percentEncoded(url));
    ASSERT_TRUE(waitForPage("/estore/kr/ko/frametest"));
  }
  bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = 20s) {
    app->waitFor([&](const json&) { return app->log().find(text) != std::string::npos; },
                 timeout);
    return app->log().find(text) != std::string::npos;
  }
  std::vector<std::string> opened() {
    std::vector<std::string> out;
    const json state = app->state();
    for (const json& o : state["opened"]) out.push_back(o["url"]);
    return out;
  }
  // Every call of appConnection.appleIDLogin the main frame's page received.
  json signInCalls() {
    auto v = eval(
        "JSON.stringify(window.__calls.filter(function(c){return c.fn=="
        "'appConnection.appleIDLogin'}).map(function(c){return c.args}))");
    return v && v->is_string() ? json::parse(v->get<std::string>(), nullptr, false) : json();
  }
  bool sheetOpen() { return app->state()["signInSheet"].value("open", false); }
  bool waitForSheetForm() {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto answer = app->send({{"cmd", "eval"},
                               {"target", "sheet"},
                               {"js", "document.readyState+' '+!!document.getElementById("
                                      "'signin-submit')"}});
      if (answer && (*answer)["ok"] == true && (*answer)["value"] == "complete true") return true;
      std::this_thread::sleep_for(150ms);
    }
    return false;
  }
  void pressSignIn() {
    later("document.getElementById('btn-apple-login').click();");
    ASSERT_TRUE(waitForSheetForm());
  }
};

TEST_F(AnswersAndHandOffsTest, ASignInAnswerGoesOnlyToThePageThatAsked) {
  open(sim.storeUrl() + "/estore/kr/ko/login");
  ASSERT_TRUE(waitForPage("/estore/kr/ko/login"));
  // Control: the sheet's answer reaches the asking store page.
  pressSignIn();
  app->send({{"cmd", "eval"},
             {"target", "sheet"},
             {"js", "setTimeout(function(){document.getElementById('signin-submit').click()},0);1"}});
  json calls;
  for (auto end = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < end && calls.size() < 1;
       std::this_thread::sleep_for(150ms)) {
    calls = signInCalls();
  }
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][0], "200");

  // The attack: while the sheet is open, the main frame moves to a foreign page that has the
  // same page function.
  pressSignIn();
  ASSERT_TRUE(sheetOpen());
  navigate(other.storeUrl() + "/estore/kr/ko/event?waits=signin");
  ASSERT_TRUE(waitForHost(otherHostPort()));
  EXPECT_TRUE(waitForLog("the page that asked for the sign-in is gone"));
  app->waitFor([&](const json& s) { return !s["signInSheet"].value("open", true); });
  EXPECT_FALSE(sheetOpen()) << "nobody is left to answer: the sheet closes";
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(signInCalls(), json::array()) << "the foreign page hears nothing, not even 400";
  EXPECT_EQ(journalCount(other, "/estore/kr/ko/event", "waits=signin"), 1u);
}

TEST_F(AnswersAndHandOffsTest, AForeignFrameDoesNotLogTheCustomerOut) {
  later("alert('getUserInfoForIPPromotion:{\"userId\":\"member\"}');");
  app->waitFor([](const json& s) { return s["settings"].value("UD_USER_ID", "") == "member"; });
  ASSERT_EQ(app->state()["settings"]["UD_USER_ID"], "member");

  // A foreign frame whose address holds "logout/success", and a foreign frame that sends
  // itself to the store's own logout page.
  framed(other.storeUrl() + "/estore/kr/ko/logout/success");
  framed(hostile("goto", sim.storeUrl() + "/estore/kr/ko/logout/success?from=frame"));
  ASSERT_FALSE(waitForRequests(other, "/estore/kr/ko/logout/success", "").empty());
  ASSERT_FALSE(waitForRequests(sim, "/estore/kr/ko/logout/success", "from=frame").empty());
  std::this_thread::sleep_for(1500ms);
  json s = app->state();
  EXPECT_EQ(s["settings"]["UD_USER_ID"], "member");
  EXPECT_NE(s["settings"].value("DF_IS_LOGOUT", ""), "Y");
  EXPECT_EQ(journalCount(sim, "/estore/kr/ko/logout", "isWithdraw"), 0u);

  // Control: the store's own logout in the main frame completes it in the app.
  open(sim.storeUrl() + "/estore/kr/ko/logout");
  s = app->waitFor([](const json& s) { return s["settings"].value("DF_IS_LOGOUT", "") == "Y"; });
  EXPECT_EQ(s["settings"]["DF_IS_LOGOUT"], "Y");
  EXPECT_EQ(s["settings"]["UD_USER_ID"], "");
  EXPECT_FALSE(waitForRequests(sim, "/estore/kr/ko/logout", "isWithdraw").empty());
}

TEST_F(AnswersAndHandOffsTest, NothingReachesTheDesktopWithoutAClick) {
  // A store address that redirects to a page for the outside browser.
  const std::string bounced = sim.storeUrl() + "/estore/kr/ko/event?outbrws=Y&via=bounce";
  sim.setFault({{"path", "/estore/kr/ko/bounce"}, {"status", 302}, {"headers", {{"Location", bounced}}}});

  // A foreign frame tries every hand-off by script alone, and then the redirect.
  framed(hostile("handoff"));
  ASSERT_TRUE(waitForLog("url:" + other.storeUrl() + "/estore/kr/ko/event?goToCnApp"))
      << "the last attempt reached the decision";
  for (const std::string& url : {std::string("mailto:hostile@example.com"),
                                 other.storeUrl() + "/estore/kr/ko/event?outbrws=Y",
                                 std::string("tel:0000")}) {
    EXPECT_TRUE(waitForLog("refused, no user's gesture started it: " + url)) << url;
  }
  framed(hostile("goto", sim.storeUrl() + "/estore/kr/ko/bounce?by=frame"));
  ASSERT_FALSE(waitForRequests(sim, "/estore/kr/ko/bounce", "by=frame").empty());
  EXPECT_TRUE(waitForLog("refused, no user's gesture started it: " + bounced));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(opened(), std::vector<std::string>{});
  EXPECT_TRUE(app->state()["alerts"].empty()) << "no companion-app question either";

  // Controls: the store's links clicked by a person (a redirect after the click included),
  // and addresses that open the app.
  open(sim.storeUrl() + "/estore/kr/ko/apptest");
  ASSERT_TRUE(waitForPage("/estore/kr/ko/apptest"));
  eval("var a=document.createElement('a');a.id='link-bounce';a.href='/estore/kr/ko/bounce?by=click';"
       "a.textContent='bounce';document.body.insertBefore(a,document.body.firstChild);1");
  test::RealPointer person = pointer();
  size_t count = 0;
  for (const char* link : {"#link-mailto", "#link-outbrws", "#link-bounce"}) {
    ASSERT_TRUE(person.clickElement(link)) << link;
    ++count;
    app->waitFor([&](const json& s) { return s["opened"].size() >= count; });
  }
  open(sim.storeUrl() + "/estore/kr/ko/event?outbrws=Y&by=app");
  app->waitFor([](const json& s) { return s["opened"].size() >= 4; });
  open(sim.storeUrl() + "/estore/kr/ko/bounce?by=app");
  app->waitFor([](const json& s) { return s["opened"].size() >= 5; });
  EXPECT_EQ(opened(), (std::vector<std::string>{
                          "mailto:cs@corvadin.co.kr",
                          sim.storeUrl() + "/estore/kr/ko/event?outbrws=Y", bounced,
                          sim.storeUrl() + "/estore/kr/ko/event?outbrws=Y&by=app", bounced}));
}

TEST_F(AnswersAndHandOffsTest, AWindowOpenedByAClickLoadsOnlyWebPages) {
  // A person clicks in a foreign frame that opens a javascript: window: loaded in place, it
  // would run in the store's page and hand the login over.
  test::RealPointer person = pointer();  // aimed on a plain store page, before the frame
  framed(hostile("clickopen", "js:"));
  bool clicked = false;
  for (int attempt = 0; attempt < 3 && !clicked; ++attempt) {
    ASSERT_TRUE(person.clickElement("iframe"));
    clicked = waitForLog("refused, not a web page: javascript:", 8s);
  }
  ASSERT_TRUE(clicked) << "the click opened it";
  std::this_thread::sleep_for(1000ms);
  json s = app->state();
  EXPECT_EQ(s["shared"].value("EC_USER_ID", ""), "");
  EXPECT_TRUE(s["alerts"].empty());
  EXPECT_TRUE(waitForPage("/estore/kr/ko/frametest", 1s));

  // Control: the same click opening a store page loads it in place.
  framed(hostile("clickopen", sim.storeUrl() + "/estore/kr/ko/cart?opened=click"));
  // A frame just loaded may not take a click yet on a busy machine: a person clicks again.
  bool loaded = false;
  for (int attempt = 0; attempt < 3 && !loaded; ++attempt) {
    ASSERT_TRUE(person.clickElement("iframe"));
    loaded = waitForPage("/estore/kr/ko/cart?opened=click", 8s);
  }
  EXPECT_TRUE(loaded);
}

}  // namespace
}  // namespace corva
