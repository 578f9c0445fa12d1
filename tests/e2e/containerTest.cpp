// The web container on the real app against the simulator's mobile site.
#include <gtest/gtest.h>

#include <thread>

#include "simProcess.h"
#include "support/appProcess.h"

namespace corva {
namespace {

using nlohmann::json;
using test::AppProcess;

// End-to-end tests that start the real app as a child process against the simulated store server
// and check what reaches the server and what the app shows. Each test builds an AppProcess from
// config() and polls its JSON state, or JavaScript it evaluates, with waitFor. Each launch ends by
// sending quit and expecting exit code 0. The simulator's journal records every request with its
// path, query, headers and cookies, and setFault injects drops, error statuses or delays. Tests
// that need a fresh installation give each launch its own TempDir, so saved settings do not carry
// over.
const char* kHomePath = "/estore/kr/ko";

class ContainerTest : public ::testing::Test {
 protected:
  // An ASSERT here ends the test before its body when the simulator failed to start, and puts its
  // output in the message.
  void SetUp() override { ASSERT_TRUE(sim.started()) << sim.output(); }
  // Launches share the fixture's data folder unless a test replaces dataDir; the second launch in
  // the popup test relies on that sharing.
  AppProcess::Config config() {
    return {.binary = CORVAMALL_PATH,
            .dataDir = dir.path() + "/data",
            .store = sim.storeUrl(),
            .trustCert = sim.caFile().string(),
            .extraArgs = {"--record-launches"}};
  }
  // Requests for the home page the simulator received, oldest first.
  std::vector<json> homeRequests() {
    // Scans the whole journal on every call, so clearJournal resets what it sees; the path must
    // match exactly, so the cart page is not counted.
    std::vector<json> out;
    for (auto& r : sim.journal()) {
      if (r["path"] == kHomePath) out.push_back(r);
    }
    return out;
  }
  // Depth-first search that returns at the first node whose class equals cls; a node without
  // subviews ends its branch.
  static bool hasView(const json& tree, const std::string& cls) {
    if (tree.value("class", "") == cls) return true;
    if (tree.contains("subviews")) {
      for (auto& child : tree["subviews"]) {
        if (hasView(child, cls)) return true;
      }
    }
    return false;
  }
  // True once the page has finished its first load (the consent popup call arrives then).
  // (The blank document before the first commit is "complete" too: it does not count.)
  static bool pageFinished(AppProcess& app) {
    auto answer =
        app.send({{"cmd", "eval"}, {"js", "location.protocol + ' ' + document.readyState"}});
    // A failed send or an ok other than true counts as unfinished, so a waitFor built on this
    // keeps polling.
    return answer && (*answer)["ok"] == true && (*answer)["value"] == "https: complete";
  }
  test::SimProcess sim;
  test::TempDir dir;
};

TEST_F(ContainerTest, HeadersFirstThenTheFiveCookies) {
  AppProcess app(config());
  ASSERT_TRUE(app.start()) << app.log();
  app.waitFor([&](const json&) { return homeRequests().size() >= 1 && pageFinished(app); },
              std::chrono::seconds(30));
  auto requests = homeRequests();
  ASSERT_GE(requests.size(), 1u) << app.log();
  const json& first = requests[0];
  // Only the very first home request is checked, because the headers and query marks must be there
  // before any cookie exists.
  EXPECT_EQ(first["query"], "uiel=Mobile&isAppConnect=Y");
  EXPECT_EQ(first["headers"]["isappconnect"], "Y");
  EXPECT_EQ(first["headers"]["lastappversion"], "320");
  EXPECT_EQ(first["headers"]["osname"], "ios");

  // The next request carries the cookies the container planted.
  app.send({{"cmd", "open"}, {"url", sim.storeUrl() + "/estore/kr/ko/cart"}});
  json cart;
  // Keeps overwriting cart, so it ends as the newest cart request and stays null until one
  // arrives.
  app.waitFor([&](const json&) {
    for (auto& r : sim.journal()) {
      if (r["path"] == "/estore/kr/ko/cart") cart = r;
    }
    return !cart.is_null();
  });
  ASSERT_FALSE(cart.is_null()) << app.log();
  EXPECT_EQ(cart["cookies"]["isAppConnect"], "Y");
  EXPECT_EQ(cart["cookies"]["lastAppVersion"], "320");
  EXPECT_EQ(cart["cookies"]["osName"], "ios");
  EXPECT_EQ(cart["cookies"]["appleLogin"], "Y");
  EXPECT_TRUE(cart["cookies"]["iOSVersion"].is_string());
  // Headers are checked as well as cookies, so an open command does not rely on cookies alone.
  EXPECT_EQ(cart["headers"]["isappconnect"], "Y");  // opened URLs carry the headers too
  std::string png = dir.path() + "/page.png";
  EXPECT_EQ(app.send({{"cmd", "screenshot"}, {"path", png}}).value_or(json())["ok"], true);
  app.send({{"cmd", "quit"}});
  EXPECT_EQ(app.wait(), 0);
}

TEST_F(ContainerTest, SplashCoverNoticeAndConsentPopupOncePerInstallation) {
  {
    AppProcess app(config());
    ASSERT_TRUE(app.start()) << app.log();
    json s = app.waitFor([](const json& s) { return s["root"] == "UITabBarController"; });
    // The clock starts when the tab bar root is seen, which may be later than the cover appeared.
    auto shown = std::chrono::steady_clock::now();
    EXPECT_TRUE(hasView(s["views"], "UIImageView")) << "the splash cover is up";
    s = app.waitFor([](const json& s) { return hasView(s["views"], "PopupView"); });
    ASSERT_TRUE(hasView(s["views"], "PopupView")) << app.log();
    EXPECT_EQ(s["settings"]["hasShownPopup"], true);
    s = app.waitFor([](const json& s) { return !hasView(s["views"], "UIImageView"); });
    auto gone = std::chrono::steady_clock::now() - shown;
    EXPECT_FALSE(hasView(s["views"], "UIImageView"));
    // Three seconds and a one-second fade; the window may have appeared a little late.
    EXPECT_GE(gone, std::chrono::milliseconds(3000));
    EXPECT_LE(gone, std::chrono::milliseconds(9000));

    // The first load starts a web process: on a loaded machine that takes a while.
    app.waitFor([&](const json&) { return pageFinished(app); }, std::chrono::seconds(60));
    auto calls =
        app.send({{"cmd", "eval"}, {"js", "JSON.stringify(window.__calls.map(c => c.fn))"}});
    ASSERT_TRUE(calls && (*calls)["ok"] == true) << (calls ? calls->dump() : "") << app.log();
    // Exactly one recorded call, the consent popup call, on the first run of this installation.
    EXPECT_EQ((*calls)["value"], "[\"pushConfirmPopupCall\"]") << app.log();
    EXPECT_EQ(app.state()["settings"]["IS_PUSH_INITED"], "YES");

    // Tapping the button must close the popup at once; the state is read right after the tap.
    EXPECT_EQ(app.send({{"cmd", "tap"}, {"title", "확인"}}).value_or(json())["ok"], true);
    EXPECT_FALSE(hasView(app.state()["views"], "PopupView"));
    app.send({{"cmd", "quit"}});
    EXPECT_EQ(app.wait(), 0);
  }
  // Same data folder as the first run, so the saved hasShownPopup flag should keep both the popup
  // and its page call away.
  AppProcess again(config());
  ASSERT_TRUE(again.start()) << again.log();
  again.waitFor([](const json& s) { return s["root"] == "UITabBarController"; });
  json s = again.waitFor([&](const json&) { return pageFinished(again); });
  // Waits past the three-second cover, so a popup raised late would still be seen.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_FALSE(hasView(again.state()["views"], "PopupView"));
  auto calls = again.send({{"cmd", "eval"}, {"js", "window.__calls.length"}});
  EXPECT_EQ(calls.value_or(json())["value"], 0);
  again.send({{"cmd", "quit"}});
  EXPECT_EQ(again.wait(), 0);
}

TEST_F(ContainerTest, AStartPageThatFailsLeavesTheAppUp) {
  // One row drops the connection, the other answers 500 with a body; each runs on a fresh data
  // folder.
  for (json fault : {json{{"path", kHomePath}, {"drop", true}},
                     json{{"path", kHomePath}, {"status", 500}, {"body", "<h1>오류</h1>"}}}) {
    sim.clearFaults();
    sim.setFault(fault);
    test::TempDir data;
    AppProcess::Config c = config();
    c.dataDir = data.path() + "/data";
    AppProcess app(c);
    ASSERT_TRUE(app.start()) << app.log();
    json s = app.waitFor([](const json& s) { return s["root"] == "UITabBarController"; });
    ASSERT_EQ(s["root"], "UITabBarController");
    // The home request in the journal shows the failing load was attempted; the short sleep lets
    // its failure be handled before the app is queried.
    app.waitFor([&](const json&) { return !homeRequests().empty(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(app.state().is_object()) << "the app answers after the failed load";
    app.send({{"cmd", "quit"}});
    EXPECT_EQ(app.wait(), 0) << app.log();
  }
}

// A page that never answers: the real engine's load is stopped and failed after the page
// timeout (3 s here, set by the test), the busy indicator goes off and the app stays usable.
TEST_F(ContainerTest, APageThatNeverAnswersFailsAfterThePageTimeout) {
  struct Case {
    long delayMs;
    bool timesOut;
  };
  // The second row is the control: an answer within the timeout loads as usual.
  for (Case row : {Case{60000, true}, Case{500, false}}) {
    sim.clearFaults();
    sim.clearJournal();
    // times 1 delays only the first home request, so a later reload would not be held up.
    sim.setFault({{"path", kHomePath}, {"delayMs", row.delayMs}, {"times", 1}});
    test::TempDir data;
    AppProcess::Config c = config();
    c.dataDir = data.path() + "/data";
    c.extraArgs.push_back("--page-timeout");
    c.extraArgs.push_back("3");
    AppProcess app(c);
    ASSERT_TRUE(app.start()) << app.log();
    // The wait is long because the first load starts a web process.
    app.waitFor([&](const json&) { return !homeRequests().empty(); }, std::chrono::seconds(60));
    ASSERT_FALSE(homeRequests().empty()) << "the engine asked for the slow page";
    auto asked = std::chrono::steady_clock::now();
    const std::string line = "mainView::loadTimeout - no answer in 3 s, load stopped";
    if (row.timesOut) {
      json s = app.waitFor(
          [&](const json& s) {
            return app.log().find(line) != std::string::npos && s["networkActivity"] == false;
          },
          std::chrono::seconds(40));
      auto waited = std::chrono::steady_clock::now() - asked;
      EXPECT_NE(app.log().find(line), std::string::npos) << app.log();
      EXPECT_EQ(s["networkActivity"], false);
      // Bounded well below the 60 s delay, so a finish caused by the server eventually answering
      // fails this check.
      EXPECT_LT(waited, std::chrono::seconds(30)) << "not the 60 s the server would take";
      auto href = app.send({{"cmd", "eval"}, {"js", "location.href"}});
      ASSERT_TRUE(href);
      // The address must not contain the home path, since the stopped load must never have been
      // committed.
      EXPECT_EQ((*href)["value"].get<std::string>().find(kHomePath), std::string::npos)
          << "the stopped page never showed: " << href->dump();
    } else {
      app.waitFor([&](const json&) { return pageFinished(app); }, std::chrono::seconds(60));
      EXPECT_TRUE(pageFinished(app));
      // Four seconds passes the three-second timeout, so a timer left running after a successful
      // load would write its log line.
      std::this_thread::sleep_for(std::chrono::seconds(4));  // past the timeout
      EXPECT_EQ(app.log().find(line), std::string::npos) << app.log();
      EXPECT_TRUE(pageFinished(app)) << "the page that answered stays";
    }
    app.send({{"cmd", "quit"}});
    EXPECT_EQ(app.wait(), 0) << app.log();
  }
}

}  // namespace
}  // namespace corva
