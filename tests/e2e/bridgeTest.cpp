// The site drives the app and the app drives the site: navigation policy, app-scheme commands
// and the dialog bridge on the real app against the simulator.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/value.h"
#include "simProcess.h"
#include "support/appProcess.h"
#include "twoHostFixture.h"

namespace corva {
namespace {

using nlohmann::json;
using test::AppProcess;
using namespace std::chrono_literals;

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.started()) << sim.output();
    app = std::make_unique<AppProcess>(AppProcess::Config{.binary = CORVAMALL_PATH,
                                                          .dataDir = dir.path() + "/data",
                                                          .store = sim.storeUrl(),
                                                          .trustCert = sim.caFile().string(),
                                                          .extraArgs = {"--record-launches"}});
    ASSERT_TRUE(app->start()) << app->log();
    app->waitFor([](const json& s) { return s["root"] == "UITabBarController"; });
    waitForPage("/estore/kr/ko");
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << app->log().substr(0, 20000);
  }
  std::optional<json> eval(const std::string& js) {
    auto answer = app->send({{"cmd", "eval"}, {"js", js}});
    if (!answer || (*answer)["ok"] != true) return std::nullopt;
    return (*answer)["value"];
  }
  // Waits until the main frame shows a finished page whose path starts with `path`.
  bool waitForPage(const std::string& path) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto v = eval("document.readyState + ' ' + location.pathname");
      if (v && v->is_string() && v->get<std::string>() == "complete " + path) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  void open(const std::string& path) {
    app->send({{"cmd", "open"}, {"url", sim.storeUrl() + path}});
    ASSERT_TRUE(waitForPage(path.substr(0, path.find('?')))) << path;
  }
  // Clicks an element after the eval has returned, so a dialog does not block the answer.
  void click(const std::string& id) {
    eval("setTimeout(function(){document.getElementById('" + id + "').click();}, 0); true");
  }
  json waitForAlert() {
    return app->waitFor([](const json& s) { return !s["alerts"].empty(); }, 10s)["alerts"];
  }
  void login(bool remember) {
    open("/estore/kr/ko/login?nextUrl=/estore/kr/ko/sso&dgType=OSD");
    std::string js =
        "document.getElementById('userId').value='kim';"
        "document.getElementById('password').value='pw';"
        "document.getElementById('rememberMe').checked=" +
        std::string(remember ? "true" : "false") +
        ";setTimeout(function(){document.getElementById('login-form').submit();},0);"
        "true";
    eval(js);
  }
  test::SimProcess sim;
  test::TempDir dir;
  std::unique_ptr<AppProcess> app;
};

TEST_F(BridgeTest, LoginOnTheSiteIsHandedOverWithAutoLoginFromTheCookie) {
  login(true);
  json s = app->waitFor([](const json& s) { return s["shared"].value("EC_USER_ID", "") == "kim"; });
  EXPECT_EQ(s["shared"]["EC_USER_ID"], "kim");
  EXPECT_TRUE(s["shared"]["EC_USER_NAME"].is_string());
  EXPECT_TRUE(s["shared"]["EC_MEMBER_ID"].is_string());
  EXPECT_EQ(s["alerts"], json::array()) << "the hand-off shows nothing";
  s = app->waitFor([](const json& s) { return s["settings"].value("UD_USER_ID", "") == "kim"; });
  EXPECT_EQ(s["settings"]["UD_AUTO_LOGIN_FLAG"], "1");
  // The regId: the push token, or the device identifier while there is none.
  const std::string pushId = s["settings"].value("UD_PUSH_ID", "");
  EXPECT_EQ(s["settings"]["UD_USER_TOKEN"], pushId.empty() ? s["shared"]["SD_UDID"] : json(pushId));
  EXPECT_EQ(s["shared"]["SD_LOGIN_STATE"], "Y");
  EXPECT_EQ(s["settings"]["DF_IS_LOGOUT"], "N");

  // The site's logout is completed in the app, and the logout page is loaded once.
  sim.clearJournal();
  app->send({{"cmd", "open"}, {"url", sim.storeUrl() + "/estore/kr/ko/logout"}});
  s = app->waitFor([](const json& s) { return s["shared"].value("SD_LOGIN_STATE", "") == "N"; });
  EXPECT_EQ(s["settings"]["UD_USER_ID"], "");
  EXPECT_EQ(s["settings"]["UD_AUTO_LOGIN_FLAG"], "0");
  std::this_thread::sleep_for(1500ms);
  int logoutLoads = 0;
  for (auto& r : sim.journal()) {
    if (r["path"] == "/estore/kr/ko/logout" && r["query"] == "isWithdraw=true&isAppConnect=Y") {
      ++logoutLoads;
      EXPECT_EQ(r["headers"]["isappconnect"], "Y");
    }
  }
  EXPECT_EQ(logoutLoads, 1);
  EXPECT_EQ(app->state()["settings"]["DF_IS_LOGOUT"], "Y");
}

TEST_F(BridgeTest, ALoginWithoutRememberMeEndsWithTheApp) {
  login(false);
  json s =
      app->waitFor([](const json& s) { return s["settings"].value("UD_USER_ID", "") == "kim"; });
  EXPECT_EQ(s["settings"]["UD_AUTO_LOGIN_FLAG"], "0");
  app->send({{"cmd", "quit"}});
  EXPECT_EQ(app->wait(), 0);
  // The settings file itself: the login is cleared at termination.
  Dict saved = test::readSettingsFile(dir.path() + "/data");
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved.at("UD_USER_ID"), Value(""));
  EXPECT_EQ(saved.at("UD_USER_TOKEN"), Value(""));
  EXPECT_EQ(saved.at("UD_AUTO_LOGIN_FLAG"), Value("0"));
}

TEST_F(BridgeTest, AlertsAndConfirmsAreNativeDialogsPromptsAnswerEmpty) {
  open("/estore/kr/ko/apptest");
  click("btn-alert");
  json alerts = waitForAlert();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]["message"], "코르바 면세점 알림입니다.");
  EXPECT_EQ(alerts[0]["buttons"], json({"확인"}));
  EXPECT_EQ(app->send({{"cmd", "tap"}, {"title", "확인"}}).value_or(json())["ok"], true);
  app->waitFor([&](const json&) { return eval("window.__results.alert") == json("closed"); });
  EXPECT_EQ(eval("window.__results.alert"), json("closed"));

  for (const auto& [button, answer] : {std::pair{"확인", true}, std::pair{"취소", false}}) {
    click("btn-confirm");
    alerts = waitForAlert();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]["buttons"], json({"취소", "확인"}));
    app->send({{"cmd", "tap"}, {"title", button}});
    app->waitFor([&, answer = answer](const json&) {
      return eval("window.__results.confirm") == json(answer);
    });
    EXPECT_EQ(eval("window.__results.confirm"), json(answer)) << button;
  }

  click("btn-prompt");
  app->waitFor([&](const json&) { return eval("window.__results.prompt") == json(""); });
  EXPECT_EQ(eval("window.__results.prompt"), json(""));
  EXPECT_EQ(app->state()["alerts"], json::array());
}

TEST_F(BridgeTest, SetUIDTakesTheSplashDownAtOnce) {
  // A fresh start: the cover is up for three seconds, then fades for one.
  test::TempDir other;
  AppProcess fresh(AppProcess::Config{.binary = CORVAMALL_PATH,
                                      .dataDir = other.path() + "/data",
                                      .store = sim.storeUrl(),
                                      .trustCert = sim.caFile().string(),
                                      .extraArgs = {"--record-launches"}});
  ASSERT_TRUE(fresh.start());
  auto hasCover = [](const json& s) {
    return s["views"].dump().find("UIImageView") != std::string::npos;
  };
  ASSERT_TRUE(
      hasCover(fresh.waitFor([](const json& s) { return s["root"] == "UITabBarController"; })));
  // Once the store page is there, it sends the command.
  fresh.waitFor([&](const json&) {
    auto v = fresh.send({{"cmd", "eval"}, {"js", "document.readyState + location.pathname"}});
    return v && (*v)["value"] == "complete/estore/kr/ko";
  });
  bool coverBefore = hasCover(fresh.state());
  auto sent = std::chrono::steady_clock::now();
  fresh.send(
      {{"cmd", "eval"}, {"js", "setTimeout(function(){location.href='corvamall://setUID';},0);1"}});
  json s = fresh.waitFor([&](const json& s) { return !hasCover(s); }, 5s);
  EXPECT_FALSE(hasCover(s));
  if (coverBefore) {
    // Taken down at once, not by the fade that ends four seconds after the start.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 1500ms);
  }
  // When the cover was already gone, the command may still be on its way.
  fresh.waitFor(
      [&](const json&) { return fresh.log().find("url:corvamall://setUID") != std::string::npos; },
      10s);
  EXPECT_NE(fresh.log().find("url:corvamall://setUID"), std::string::npos) << fresh.log();
  EXPECT_EQ(fresh.log().find("command setUID refused"), std::string::npos);
}

TEST_F(BridgeTest, OutsideLinksCommandsAndRefusedSchemes) {
  open("/estore/kr/ko/apptest");
  click("link-outbrws");
  click("link-file");
  click("link-cnapp");
  // The companion app is missing (the recording launcher fails): the install question.
  json alerts = waitForAlert();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]["message"], "중국어 전용 면세점 Application을 \n 설치 하시겠습니까?");
  EXPECT_EQ(alerts[0]["buttons"], json({"취소", "확인"}));
  app->send({{"cmd", "tap"}, {"title", "확인"}});
  json s = app->waitFor([](const json& s) { return s["opened"].size() >= 3; });
  std::vector<std::string> opened;
  for (auto& o : s["opened"]) opened.push_back(o["url"]);
  EXPECT_EQ(opened, (std::vector<std::string>{sim.storeUrl() + "/estore/kr/ko/event?outbrws=Y",
                                              "corvamallcn://", "corvadincn://"}));
  for (auto& o : s["opened"]) EXPECT_EQ(o["result"], false);
  // The file: link is stopped (by the engine or by the decision) and never handed over.
  for (auto& o : s["opened"])
    EXPECT_EQ(o["url"].get<std::string>().rfind("file:", 0), std::string::npos);
  EXPECT_TRUE(waitForPage("/estore/kr/ko/apptest")) << "every one was cancelled";
}

TEST_F(BridgeTest, MessagesFromAnotherOriginAreOrdinaryAlerts) {
  test::SimProcess otherHost({"--host", "127.0.0.2"}, sim.certDir());
  ASSERT_TRUE(otherHost.started()) << otherHost.output();
  auto tapAll = [&](size_t expected) {
    size_t shown = 0;
    for (size_t i = 0; i < expected; ++i) {
      json alerts = waitForAlert();
      if (alerts.empty()) break;
      EXPECT_NE(alerts[0]["message"].get<std::string>().find("getUserInfoForIPPromotion:"),
                std::string::npos);
      ++shown;
      app->send({{"cmd", "tap"}, {"title", "확인"}});
    }
    return shown;
  };
  // A main frame on another origin: its own text and its about:blank child's are ordinary
  // alerts. (Its srcdoc child never loads: about: navigations are cancelled.)
  app->send({{"cmd", "eval"},
             {"js", "setTimeout(function(){location.href='" + otherHost.storeUrl() +
                        "/estore/kr/ko/framed?raise=1';},0);1"}});
  EXPECT_EQ(tapAll(2), 2u);
  EXPECT_FALSE(app->state()["shared"].contains("EC_USER_ID"));

  // A cross-origin frame inside a store page, and the about:blank child it writes: the main
  // frame is the store's, so only the frame guard keeps these from being honoured.
  std::string framed = otherHost.storeUrl() + "/estore/kr/ko/framed?raise=1";
  std::string encoded = test::percentEncoded(framed);
  app->send(
      {{"cmd", "open"}, {"url", sim.storeUrl() + "/estore/kr/ko/frametest?frame=" + encoded}});
  EXPECT_EQ(tapAll(2), 2u);
  json s = app->state();
  EXPECT_FALSE(s["shared"].contains("EC_USER_ID"));
  EXPECT_EQ(s["settings"]["UD_USER_ID"], "");
  // The store page itself is still heard.
  ASSERT_TRUE(waitForPage("/estore/kr/ko/frametest"));
  eval("setTimeout(function(){alert('getUserInfoForIPPromotion:{\"userId\":\"store\"}');},0);1");
  s = app->waitFor([](const json& s) { return s["shared"].value("EC_USER_ID", "") == "store"; });
  EXPECT_EQ(s["shared"]["EC_USER_ID"], "store");
}

}  // namespace
}  // namespace corva
