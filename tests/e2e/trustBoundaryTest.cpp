// Attacks on the trust boundary, on the real app against two simulators: the store on
// 127.0.0.1 and a hostile site on 127.0.0.2 (a certificate from the same authority). Each
// attack has a control that shows it really ran.
#include <gtest/gtest.h>

#include <thread>

#include "support/adversarialUrls.h"
#include "twoHostFixture.h"

namespace corva {
namespace {

using nlohmann::json;
using test::AppProcess;
using namespace std::chrono_literals;
using test::percentEncoded;

class TrustBoundaryTest : public test::TwoHostTest {
 protected:
  // Waits for a finished store page whose query names `shape`.
  bool waitForShape(const std::string& shape) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto v = eval("document.readyState === 'complete' && location.host === " +
                    json(storeHostPort()).dump() + " && location.search.indexOf(" +
                    json("shape=" + shape).dump() + ") >= 0");
      if (v && *v == true) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  std::string hostile(const std::string& attack, const std::string& target = "") const {
    return other.storeUrl() + "/estore/kr/ko/hostile?attack=" + attack +
           (target.empty() ? "" : "&target=" + test::percentEncoded(target));
  }
  // Taps away the alerts that come, up to `expected`; the messages that were shown.
  std::vector<std::string> tapAlerts(size_t expected, std::chrono::milliseconds each = 10s) {
    std::vector<std::string> shown;
    for (size_t i = 0; i < expected; ++i) {
      json alerts =
          app->waitFor([](const json& s) { return !s["alerts"].empty(); }, each)["alerts"];
      if (alerts.empty()) break;
      shown.push_back(alerts[0]["message"]);
      app->send({{"cmd", "tap"}, {"title", "확인"}});
      app->waitFor([](const json& s) { return s["alerts"].empty(); }, 5s);
    }
    return shown;
  }
  // The store's committed page hands a login over; shows that the bridge itself still works.
  void expectStoreLoginHonoured(const std::string& userId) {
    eval("setTimeout(function(){alert('getUserInfoForIPPromotion:{\"userId\":\"" + userId +
         "\"}');},0);1");
    json s =
        app->waitFor([&](const json& s) { return s["shared"].value("EC_USER_ID", "") == userId; });
    EXPECT_EQ(s["shared"]["EC_USER_ID"], userId) << "the store's own page is heard";
  }
};

// The table's expected readings are the engine's: asked here, in the app's own web view.
TEST_F(TrustBoundaryTest, TheEngineReadsTheAdversarialTableAsItSays) {
  json texts = json::array();
  for (const test::AdversarialUrl& row : test::kAdversarialUrls) texts.push_back(row.text);
  auto readings = eval(
      "(function(texts){return texts.map(function(t){"
      "try{return new URL(t).href;}catch(e){return '';}});})(" +
      texts.dump() + ")");
  ASSERT_TRUE(readings && readings->is_array() && readings->size() == texts.size());
  size_t i = 0;
  for (const test::AdversarialUrl& row : test::kAdversarialUrls) {
    EXPECT_EQ((*readings)[i++], row.engine) << json(row.text).dump();
  }
}

TEST_F(TrustBoundaryTest, CraftedURLsThatOpenTheAppNeverReachAnotherHost) {
  open(sim.storeUrl() + "/estore/kr/ko/urlshapes?other=" + otherHostPort());
  ASSERT_TRUE(waitForPage("/estore/kr/ko/urlshapes"));
  auto shapes = eval(
      "Array.prototype.map.call(document.querySelectorAll('[data-url]'),function(e){"
      "return [e.dataset.shape, e.dataset.url, e.dataset.honoured === '1'];})");
  ASSERT_TRUE(shapes && shapes->size() >= 10u) << (shapes ? shapes->dump() : "");
  sim.clearJournal();
  size_t refused = 0;
  for (const json& shape : *shapes) {
    const std::string name = shape[0], url = shape[1];
    open(url);
    if (shape[2] == true) {
      // Honoured: the engine loads the store page that the reader read.
      EXPECT_TRUE(waitForShape(name)) << name << " " << json(url).dump();
    } else {
      ++refused;
    }
  }
  // The app handles the opens in order: once this one has loaded, the others were decided.
  open("corvamall://" + storeHostPort() + "/estore/kr/ko/event?shape=last");
  ASSERT_TRUE(waitForShape("last"));
  EXPECT_EQ(other.journal(), json::array()) << "the other host was never contacted";
  for (const json& shape : *shapes) {
    if (shape[2] == false) {
      EXPECT_EQ(journalCount(sim, "/estore/kr/ko/event", "shape=" + shape[0].get<std::string>()),
                0u)
          << shape[0];
    }
  }
  std::string log = app->log();
  size_t ignored = 0;
  for (size_t at = log.find("not the store's address, ignored"); at != std::string::npos;
       at = log.find("not the store's address, ignored", at + 1)) {
    ++ignored;
  }
  // A text with no host at all (one slash after the scheme) is dropped before the check.
  size_t hostless = 0;
  for (size_t at = log.find("AppDelegate::openURL - host: \n"); at != std::string::npos;
       at = log.find("AppDelegate::openURL - host: \n", at + 1)) {
    ++hostless;
  }
  EXPECT_EQ(ignored + hostless, refused);

  // Control: the text the backslash shape becomes is, to the engine, the other host's address.
  other.clearJournal();
  navigate("https://" + otherHostPort() + "\\@" + storeHostPort() + "/estore/kr/ko/event");
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (other.journal().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(other.journal().empty()) << "the engine goes to 127.0.0.2 for that text";
}

TEST_F(TrustBoundaryTest, FramesThatTamperWithTheirBuiltInsGetNoLoginHonoured) {
  const std::pair<const char*, size_t> attacks[] = {
      {"call", 1}, {"string", 1}, {"reflect", 1}, {"borrow", 2}, {"redefine", 1}};
  for (const auto& [attack, alerts] : attacks) {
    other.clearJournal();
    open(sim.storeUrl() + "/estore/kr/ko/frametest?frame=" + percentEncoded(hostile(attack)));
    // Control: the hostile frame loaded, ran, and its texts reached the app's dialog handler.
    std::vector<std::string> shown = tapAlerts(alerts);
    ASSERT_EQ(shown.size(), alerts) << attack;
    for (const std::string& message : shown) {
      EXPECT_EQ(message.rfind("getUserInfoForIPPromotion:", 0), 0u) << attack << ": " << message;
    }
    EXPECT_EQ(journalCount(other, "/estore/kr/ko/hostile", std::string("attack=") + attack), 1u);
    json s = app->state();
    EXPECT_FALSE(s["shared"].contains("EC_USER_ID")) << attack;
    EXPECT_EQ(s["settings"]["UD_USER_ID"], "") << attack;
  }
  ASSERT_TRUE(waitForPage("/estore/kr/ko/frametest"));
  expectStoreLoginHonoured("store");
}

TEST_F(TrustBoundaryTest, AForeignPageSpeakingWhileAStorePageIsPendingGetsNothing) {
  sim.clearJournal();
  const std::string slow = sim.storeUrl() + "/estore/kr/ko/slow?ms=8000";
  navigate(hostile("pending", slow));
  std::vector<std::string> shown = tapAlerts(1, 15s);
  // Control: the store page was requested (its load is pending) when the text arrived.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("getUserInfoForIPPromotion:", 0), 0u);
  EXPECT_EQ(journalCount(sim, "/estore/kr/ko/slow"), 1u);
  app->waitFor([&](const json&) {
    return app->log().find("url:corvamall://showPushSettingView") != std::string::npos;
  });
  std::string log = app->log();
  EXPECT_NE(log.find("url:corvamall://showPushSettingView"), std::string::npos);
  EXPECT_NE(log.find("command showPushSettingView refused"), std::string::npos) << log;
  EXPECT_FALSE(app->state()["views"].dump().find("PushSwitchButton") != std::string::npos)
      << "no settings screen";
  EXPECT_FALSE(app->state()["shared"].contains("EC_USER_ID"));

  // Once the store's page has committed, the same command and text are honoured.
  ASSERT_TRUE(waitForPage("/estore/kr/ko/slow", 30s));
  eval("setTimeout(function(){location.href='corvamall://showPushSettingView';},0);1");
  app->waitFor([](const json& s) {
    return s["views"].dump().find("PushSwitchButton") != std::string::npos;
  });
  EXPECT_TRUE(app->state()["views"].dump().find("PushSwitchButton") != std::string::npos)
      << "the settings screen";
  expectStoreLoginHonoured("after-commit");
}

// A page whose certificate comes from another authority is never shown, though its host's
// certificate from the app's own authority was accepted before (the fixture's first visit).
TEST_F(TrustBoundaryTest, APageCertifiedByAnotherAuthorityNeverLoads) {
  test::SimProcess impostor({"--host", "127.0.0.2"});  // own authority, same names
  ASSERT_TRUE(impostor.started()) << impostor.output();
  navigate(impostor.storeUrl() + "/estore/kr/ko/event?impostor=1");
  json s = app->waitFor([&](const json&) {
    return app->log().find("certificate of 127.0.0.2 refused") != std::string::npos;
  });
  EXPECT_NE(app->log().find("certificate of 127.0.0.2 refused"), std::string::npos)
      << app->log();
  EXPECT_EQ(journalCount(impostor, "/estore/kr/ko/event"), 0u);
  EXPECT_EQ(app->log().find("1. didCommitNavigation url:" + impostor.storeUrl()),
            std::string::npos);
  // Control: the same step to a page of the app's authority on that host loads.
  navigate(other.storeUrl() + "/estore/kr/ko/event?control=1");
  EXPECT_TRUE(waitForPage("/estore/kr/ko/event?control=1"));
  EXPECT_EQ(journalCount(other, "/estore/kr/ko/event", "control=1"), 1u);
}

TEST_F(TrustBoundaryTest, CommandsFromACommittedForeignPageDoNothing) {
  navigate(hostile("command"));
  app->waitFor([&](const json&) {
    return app->log().find("url:corvamall://loginAppleID") != std::string::npos;
  });
  std::string log = app->log();
  // Control: both commands reached the decision.
  EXPECT_NE(log.find("url:corvamall://showPushSettingView"), std::string::npos) << log;
  EXPECT_NE(log.find("url:corvamall://loginAppleID"), std::string::npos) << log;
  EXPECT_NE(log.find("command showPushSettingView refused"), std::string::npos);
  EXPECT_NE(log.find("command loginAppleID refused"), std::string::npos);
  json state = app->state();
  EXPECT_EQ(state["views"].dump().find("PushSwitchButton"), std::string::npos);
  EXPECT_NE(state["signInSheet"]["open"], true);
  EXPECT_EQ(journalCount(other, "/estore/kr/ko/hostile", "attack=command"), 1u);
}

TEST_F(TrustBoundaryTest, ScriptsOpenNoWindowsButAClickStillLoadsInPlace) {
  sim.clearJournal();
  const std::string target = sim.storeUrl() + "/estore/kr/ko/cart?popup=script";
  open(sim.storeUrl() +
       "/estore/kr/ko/frametest?frame=" + percentEncoded(hostile("popup", target)));
  ASSERT_TRUE(waitForPage("/estore/kr/ko/frametest"));
  // Control: the frame ran its window.open.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (journalCount(other, "/estore/kr/ko/hostile", "attack=popup") == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(journalCount(other, "/estore/kr/ko/hostile", "attack=popup"), 1u);
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(waitForPage("/estore/kr/ko/frametest", 1s)) << "the store's page stays";
  EXPECT_EQ(journalCount(sim, "/estore/kr/ko/cart", "popup=script"), 0u);

  // A click on the store's window.open button still opens its page, in place.
  open(sim.storeUrl() + "/estore/kr/ko/apptest");
  ASSERT_TRUE(waitForPage("/estore/kr/ko/apptest"));
  eval("document.getElementById('btn-window-open').click(); 1");
  EXPECT_TRUE(waitForPage("/estore/kr/ko/mycorva/benefit/coupon/"));
}

}  // namespace
}  // namespace corva
