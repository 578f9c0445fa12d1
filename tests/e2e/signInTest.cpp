// The platform sign-in on the real app: the store page's button opens the provider's sheet,
// and the page hears "200" with the user, "400" for a cancel, "500" for a failure, once.
#include <gtest/gtest.h>

#include <thread>

#include "simProcess.h"
#include "support/appProcess.h"

namespace corva {
namespace {

using nlohmann::json;
using test::AppProcess;
using namespace std::chrono_literals;

constexpr const char* kLoginPage = "/estore/kr/ko/login";
constexpr const char* kRedirect = "com.corvatrade.corvamall:/signin";
// Whether the frame guard's native `alert` is in place (neither writable nor configurable).
constexpr const char* kAlertIsGuarded =
    "(function(){var d=Object.getOwnPropertyDescriptor(window,'alert');"
    "return !!d && d.writable === false && d.configurable === false;})()";

class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim.started()) << sim.output(); }
  void TearDown() override {
    if (HasFailure() && app) std::cerr << app->log().substr(0, 30000);
  }
  void startApp(const std::string& provider) {
    app = std::make_unique<AppProcess>(
        AppProcess::Config{.binary = CORVAMALL_PATH,
                           .dataDir = dir.path() + "/data",
                           .store = sim.storeUrl(),
                           .trustCert = sim.caFile().string(),
                           .extraArgs = {"--record-launches", "--sign-in-provider", provider}});
    ASSERT_TRUE(app->start()) << app->log();
    app->waitFor([](const json& s) { return s["root"] == "UITabBarController"; }, 30s);
    app->send({{"cmd", "open"}, {"url", sim.storeUrl() + kLoginPage}});
    ASSERT_TRUE(waitForPage(kLoginPage)) << app->log();
  }
  void startApp() { startApp(sim.storeUrl() + "/oidc"); }

  std::optional<json> eval(const std::string& js, bool inSheet = false) {
    json request = {{"cmd", "eval"}, {"js", js}};
    if (inSheet) request["target"] = "sheet";
    auto answer = app->send(request);
    if (!answer || (*answer)["ok"] != true) return std::nullopt;
    return (*answer)["value"];
  }
  bool waitForPage(const std::string& path) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto v = eval("document.readyState + ' ' + location.pathname");
      if (v && *v == "complete " + path) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // Presses the store page's sign-in button (after the eval has answered).
  void pressSignIn() {
    eval("setTimeout(function(){document.getElementById('btn-apple-login').click();},0);true");
  }
  // Waits until the sheet shows the provider's page with its form.
  bool waitForSheetPage() {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto v = eval("document.readyState + ' ' + !!document.getElementById('signin-submit')", true);
      if (v && *v == "complete true") return true;
      std::this_thread::sleep_for(150ms);
    }
    return false;
  }
  // Waits until the sheet shows the page at `path`, loaded.
  bool waitForSheetDocument(const std::string& path) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto v = eval("document.readyState + ' ' + location.pathname", true);
      if (v && *v == "complete " + path) return true;
      std::this_thread::sleep_for(150ms);
    }
    return false;
  }
  // The sheet's state once its page has raised `count` dialogs.
  json waitForSheetDialogs(size_t count) {
    return app->waitFor([count](const json& s) {
      return s["signInSheet"].value("dialogs", json::array()).size() >= count;
    })["signInSheet"];
  }
  // Every call of appConnection.appleIDLogin the page received, oldest first.
  json calls() {
    auto v = eval(
        "JSON.stringify(window.__calls.filter(function(c){return c.fn=="
        "'appConnection.appleIDLogin'}).map(function(c){return c.args}))");
    return v && v->is_string() ? json::parse(v->get<std::string>(), nullptr, false) : json::array();
  }
  json waitForCalls(size_t count, std::chrono::milliseconds timeout = 40s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    json c = calls();
    while (c.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(150ms);
      c = calls();
    }
    return c;
  }
  bool sheetOpen() { return app->state()["signInSheet"].value("open", false); }
  bool waitForSheetClosed() {
    auto s = app->waitFor([](const json& s) { return !s["signInSheet"].value("open", true); });
    return !s["signInSheet"].value("open", true);
  }
  void submitInSheet(const std::string& given = "") {
    std::string js = "setTimeout(function(){";
    if (!given.empty()) {
      js += "document.getElementById('given_name').value=" + json(given).dump() + ";";
    }
    js += "document.getElementById('signin-submit').click();},0);true";
    ASSERT_TRUE(eval(js, true));
  }
  // One sign-in through the sheet's form; the page's calls afterwards.
  json signInOnce(const std::string& given = "") {
    size_t before = calls().size();
    pressSignIn();
    EXPECT_TRUE(waitForSheetPage());
    submitInSheet(given);
    json c = waitForCalls(before + 1);
    EXPECT_TRUE(waitForSheetClosed());
    return c.size() > before ? c[before] : json();
  }
  static json user(const json& email, const std::string& first, const std::string& last) {
    return {"200",
            {{"user", "001234.corva.5678"},
             {"email", email},
             {"name", {{"firstName", first}, {"lastName", last}}}}};
  }

  test::SimProcess sim;
  test::TempDir dir;
  std::unique_ptr<AppProcess> app;
};

TEST_F(SignInTest, SignInThroughTheSheetGivesTheUserToThePage) {
  startApp();
  sim.clearJournal();
  // A name that would break out of a script call arrives as it was.
  const std::string hostile = "민수'\"); window.pwned=1; //</script>\\";
  json call = signInOnce(hostile);
  EXPECT_EQ(call, user("kim@example.com", hostile, "김"));
  EXPECT_EQ(eval("typeof window.pwned"), "undefined");
  auto shown = eval("document.getElementById('apple-login-result').textContent");
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->get<std::string>().find("kim@example.com"), std::string::npos);

  // The provider saw the code flow with PKCE, state and nonce; the code went back with its
  // verifier.
  json authorize, token;
  for (auto& r : sim.journal()) {
    if (r["path"] == "/oidc/authorize" && r["method"] == "GET") authorize = r;
    if (r["path"] == "/oidc/token") token = r;
  }
  ASSERT_TRUE(authorize.is_object());
  const std::string query = authorize["query"];
  for (const char* part : {"response_type=code", "code_challenge_method=S256",
                           "state=", "nonce=", "scope=openid%20profile%20email",
                           "client_id=com.corvatrade.corvamall"}) {
    EXPECT_NE(query.find(part), std::string::npos) << part << " in " << query;
  }
  ASSERT_TRUE(token.is_object());
  EXPECT_NE(token["body"].get<std::string>().find("code_verifier="), std::string::npos);
  // The provider's page never saw the store's cookies.
  EXPECT_FALSE(authorize["cookies"].contains("isAppConnect")) << authorize["cookies"];
}

TEST_F(SignInTest, CancelGivesFourHundredOnce) {
  startApp();
  // The sheet's own 취소, through automation.
  pressSignIn();
  ASSERT_TRUE(waitForSheetPage());
  ASSERT_TRUE(sheetOpen());
  auto tapped = app->send({{"cmd", "tap"}, {"title", "취소"}});
  ASSERT_TRUE(tapped && (*tapped)["ok"] == true) << (tapped ? tapped->dump() : "");
  EXPECT_EQ(waitForCalls(1), json::array({json::array({"400"})}));
  EXPECT_TRUE(waitForSheetClosed());

  // The provider page's 취소.
  pressSignIn();
  ASSERT_TRUE(waitForSheetPage());
  eval("setTimeout(function(){document.getElementById('signin-cancel').click();},0);true", true);
  EXPECT_EQ(waitForCalls(2), json::array({json::array({"400"}), json::array({"400"})}));
  EXPECT_TRUE(waitForSheetClosed());
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(calls().size(), 2u) << "one answer per sign-in";
}

TEST_F(SignInTest, ProviderDownGivesFiveHundred) {
  // A port nobody listens on.
  startApp("https://127.0.0.1:1/oidc");
  pressSignIn();
  EXPECT_EQ(waitForCalls(1), json::array({json::array({"500"})}));
  EXPECT_TRUE(waitForSheetClosed());
  EXPECT_NE(app->log().find("provider unreachable"), std::string::npos);
}

// What the provider returns decides what the page hears.
TEST_F(SignInTest, ProviderAnswersMapToThePageCall) {
  startApp();
  struct Case {
    const char* name;
    json scenario;
    json expected;
  };
  const Case cases[] = {
      {"e-mail in the token's claims only",
       {{"emailIn", "claims"}},
       user("kim@example.com", "민수", "김")},
      {"no name", {{"name", "none"}}, user("kim@example.com", "", "")},
      {"a given name only", {{"name", "given"}}, user("kim@example.com", "민수", "")},
      {"no e-mail anywhere", {{"emailIn", "none"}}, user("(null)", "민수", "김")},
      {"an e-mail claim that is a number",
       {{"emailIn", "claims"}, {"emailClaim", 12345}},
       user("(null)", "민수", "김")},
      {"provider error at the authorization",
       {{"authorizeError", "server_error"}},
       json::array({"500"})},
      {"token endpoint error", {{"token", "error"}}, json::array({"500"})},
      {"token answer that is not JSON", {{"token", "broken"}}, json::array({"500"})},
      {"token answer without id token", {{"token", "noIdToken"}}, json::array({"500"})},
      {"id token with a wrong nonce", {{"token", "wrongNonce"}}, json::array({"500"})},
      {"id token of two segments", {{"token", "twoSegments"}}, json::array({"500"})},
      {"token connection dropped", {{"token", "drop"}}, json::array({"500"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json members = c.scenario;
    members["autoApprove"] = true;  // the provider answers at once, no form
    sim.clearScenario();
    sim.setScenario({{"signIn", members}});
    size_t before = calls().size();
    pressSignIn();
    json got = waitForCalls(before + 1);
    ASSERT_GT(got.size(), before);
    EXPECT_EQ(got[before], c.expected);
    EXPECT_TRUE(waitForSheetClosed());
  }
}

// A provider whose discovery document is broken, missing or cut off: one failure each.
TEST_F(SignInTest, DiscoveryFaultsGiveFiveHundredOnce) {
  startApp();
  const std::string path = "/oidc/.well-known/openid-configuration";
  const std::pair<json, const char*> faults[] = {
      {{{"path", path}, {"status", 200}, {"body", "<html>garbage</html>"}},
       "1002: discovery is not a JSON object"},
      {{{"path", path}, {"status", 503}}, "1004: discovery answered 503"},
      {{{"path", path}, {"drop", true}}, "1000: provider unreachable"},
      {{{"path", path},
        {"status", 200},
        {"body", json({{"issuer", "https://elsewhere.example/oidc"},
                       {"authorization_endpoint", "https://elsewhere.example/a"},
                       {"token_endpoint", "https://elsewhere.example/t"}})
                     .dump()}},
       "1002: discovery names another issuer"},
  };
  size_t n = 0;
  for (const auto& [fault, logged] : faults) {
    SCOPED_TRACE(fault.dump());
    sim.clearFaults();
    sim.setFault(fault);
    pressSignIn();
    json got = waitForCalls(++n);
    ASSERT_EQ(got.size(), n);
    EXPECT_EQ(got[n - 1], json::array({"500"}));
    EXPECT_TRUE(waitForSheetClosed());
    EXPECT_NE(app->log().find(logged), std::string::npos) << logged;
  }
  // A provider that answers slowly: the sheet is there and can be closed meanwhile.
  sim.clearFaults();
  sim.setFault({{"path", path}, {"delayMs", 6000}});
  pressSignIn();
  app->waitFor([](const json& s) { return s["signInSheet"].value("open", false); }, 10s);
  ASSERT_TRUE(sheetOpen());
  app->send({{"cmd", "tap"}, {"title", "취소"}});
  json got = waitForCalls(n + 1);
  ASSERT_EQ(got.size(), n + 1);
  EXPECT_EQ(got[n], json::array({"400"}));
  std::this_thread::sleep_for(7s);  // past the late discovery answer
  EXPECT_EQ(calls().size(), n + 1) << "one answer per sign-in";
}

TEST_F(SignInTest, ASecondRequestWhileTheSheetIsOpenIsNotHandled) {
  startApp();
  pressSignIn();
  ASSERT_TRUE(waitForSheetPage());
  pressSignIn();
  EXPECT_EQ(waitForCalls(1), json::array({json::array({"500"})}));
  EXPECT_TRUE(sheetOpen()) << "the first sheet stays";
  app->send({{"cmd", "tap"}, {"title", "취소"}});
  EXPECT_EQ(waitForCalls(2), json::array({json::array({"500"}), json::array({"400"})}));
}

TEST_F(SignInTest, AForgedRedirectIsRefused) {
  startApp();
  pressSignIn();
  ASSERT_TRUE(waitForSheetPage());
  sim.clearJournal();
  // The provider's page (or anything in the sheet) makes up an answer with another state.
  eval("setTimeout(function(){location.href='" + std::string(kRedirect) +
           "?code=made-up&state=forged';},0);true",
       true);
  EXPECT_EQ(waitForCalls(1), json::array({json::array({"500"})}));
  EXPECT_TRUE(waitForSheetClosed());
  for (auto& r : sim.journal()) EXPECT_NE(r["path"], "/oidc/token") << "no exchange";
  EXPECT_NE(app->log().find("redirect with a wrong state"), std::string::npos);
}

TEST_F(SignInTest, ASlowTokenAnswerStaysCancellable) {
  startApp();
  sim.setScenario({{"signIn", {{"token", "slow"}, {"tokenDelayMs", 4000}}}});
  pressSignIn();
  ASSERT_TRUE(waitForSheetPage());
  submitInSheet();
  // The exchange is under way: the sheet is still there and can be closed.
  app->waitFor(
      [&](const json&) {
        for (auto& r : sim.journal()) {
          if (r["path"] == "/oidc/token") return true;
        }
        return false;
      },
      10s);
  ASSERT_TRUE(sheetOpen());
  app->send({{"cmd", "tap"}, {"title", "취소"}});
  EXPECT_EQ(waitForCalls(1), json::array({json::array({"400"})}));
  std::this_thread::sleep_for(5s);  // past the late token answer
  EXPECT_EQ(calls(), json::array({json::array({"400"})}));
}

// The sheet's web processes have no frame guard and no secret: a store page in the sheet (the
// provider may live on the store's host) proves nothing to the app. Control: the same page in
// the container is guarded, marked and heard.
TEST_F(SignInTest, TheSheetsPagesCarryNoProofOfTheStore) {
  startApp();
  pressSignIn();
  ASSERT_TRUE(waitForSheetPage());
  eval("setTimeout(function(){location.href=" + json(sim.storeUrl() + kLoginPage).dump() +
           ";},0);true",
       true);
  ASSERT_TRUE(waitForSheetDocument(kLoginPage));
  ASSERT_EQ(eval("location.origin", true), sim.storeUrl()) << "the store's own origin";
  EXPECT_EQ(eval(kAlertIsGuarded, true), false) << "no extension in the sheet's web process";

  // The engine's own text, exactly: a proof would stand before it.
  eval("setTimeout(function(){alert('x');},0);true", true);
  json sheet = waitForSheetDialogs(1);
  EXPECT_EQ(sheet["dialogs"], json::array({"x"}));
  EXPECT_EQ(sheet["message"], "x") << "shown in the sheet";
  EXPECT_EQ(app->state()["alerts"], json::array()) << "nothing of the sheet's is the app's";
  // The login hand-off from there: kept in the sheet, unmarked, not honoured.
  const std::string fromSheet = R"(getUserInfoForIPPromotion:{"userId":"fromSheet"})";
  eval("setTimeout(function(){alert(" + json(fromSheet).dump() + ");},0);true", true);
  sheet = waitForSheetDialogs(2);
  EXPECT_EQ(sheet["dialogs"], json::array({"x", fromSheet}));
  EXPECT_EQ(sheet["message"], fromSheet);
  EXPECT_FALSE(app->state()["shared"].contains("EC_USER_ID"));

  app->send({{"cmd", "tap"}, {"title", "취소"}});
  ASSERT_TRUE(waitForSheetClosed());
  EXPECT_EQ(waitForCalls(1), json::array({json::array({"400"})}));
  // Control: the container's page on the same address has the guard; its "x" is a stock alert
  // (its proof taken off), and its hand-off is honoured.
  ASSERT_TRUE(waitForPage(kLoginPage));
  EXPECT_EQ(eval(kAlertIsGuarded), true);
  eval("setTimeout(function(){alert('x');},0);true");
  json alerts = app->waitFor([](const json& s) { return !s["alerts"].empty(); })["alerts"];
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]["message"], "x");
  app->send({{"cmd", "tap"}, {"title", "확인"}});
  app->waitFor([](const json& s) { return s["alerts"].empty(); });
  eval(
      "setTimeout(function(){alert('getUserInfoForIPPromotion:{\"userId\":\"fromStore\"}');},0);"
      "true");
  json s = app->waitFor(
      [](const json& s) { return s["shared"].value("EC_USER_ID", "") == "fromStore"; });
  EXPECT_EQ(s["shared"]["EC_USER_ID"], "fromStore");
  // The container's dialog path saw one hand-off, its own.
  const std::string log = app->log();
  size_t handOffs = 0;
  for (size_t at = log.find("message :getUserInfoForIPPromotion:"); at != std::string::npos;
       at = log.find("message :getUserInfoForIPPromotion:", at + 1)) {
    ++handOffs;
  }
  EXPECT_EQ(handOffs, 1u);
}

// The sheet answers its page's questions itself, and the app's window gets none of them.
TEST_F(SignInTest, TheSheetAnswersItsPagesDialogsItself) {
  startApp();
  pressSignIn();
  ASSERT_TRUE(waitForSheetPage());
  ASSERT_TRUE(
      eval("window.__answers=[];setTimeout(function(){"
           "__answers.push(confirm('계속할까요?'));__answers.push(prompt('이름?','김'));"
           "__answers.push(String(alert('끝')));},0);true",
           true));
  json sheet = waitForSheetDialogs(3);
  EXPECT_EQ(sheet["dialogs"], json::array({"계속할까요?", "이름?", "끝"}));
  EXPECT_EQ(sheet["message"], "끝");
  // Declined: a page cannot take a yes (or a typed text) that nobody gave.
  EXPECT_EQ(eval("JSON.stringify(window.__answers)", true), "[false,null,\"undefined\"]");
  EXPECT_EQ(app->state()["alerts"], json::array());
  EXPECT_TRUE(sheetOpen());
  // A new sheet starts with none.
  app->send({{"cmd", "tap"}, {"title", "취소"}});
  ASSERT_TRUE(waitForSheetClosed());
  EXPECT_EQ(app->state()["signInSheet"]["dialogs"], json::array());
  pressSignIn();
  ASSERT_TRUE(waitForSheetPage());
  EXPECT_EQ(app->state()["signInSheet"]["dialogs"], json::array());
  EXPECT_EQ(app->state()["signInSheet"]["message"], "");
}

}  // namespace
}  // namespace corva
