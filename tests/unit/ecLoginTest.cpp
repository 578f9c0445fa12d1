// The login hand-off as the application delegate records it.
#include <filesystem>

#include "app/appDelegate.h"
#include "services/globalObject.h"
#include "support/appProcess.h"
#include "support/containerFixture.h"
#include "support/fakes.h"
#include "ui/uiWindow.h"
#include "web/mainView.h"

namespace corva {
namespace {

using nlohmann::json;

class EcLoginTest : public test::ContainerFixture {
 protected:
  void openContainer() {
    ContainerFixture::openContainer();
    queue.runUntilIdle();  // the app's own cookies are in place
  }
  void siteCookie(const std::string& name) {
    WebCookie cookie;
    cookie.name = name;
    cookie.value = "1";
    webViews.last->cookies.push_back(cookie);
  }
};

const json kLogin = {{"userName", "테스트"}, {"userId", "apptest"}, {"memberId", 12345}};

// Shared values first; the login is recorded once the cookie store has answered, in order:
// DF_IS_LOGOUT, the login record with regId as its token, then the push-service login.
TEST_F(EcLoginTest, StepsInOrderAfterTheCookieAnswer) {
  openContainer();
  services.userDefaults->setObject("Y", "DF_IS_LOGOUT");
  test::LogCapture log;
  app->setEcLogin(kLogin);
  EXPECT_EQ(shared("EC_USER_NAME"), "테스트");
  EXPECT_EQ(shared("EC_USER_ID"), "apptest");
  EXPECT_EQ(shared("EC_MEMBER_ID"), "12345");
  EXPECT_FALSE(GlobalObject::isLogin());
  EXPECT_EQ(setting("DF_IS_LOGOUT"), "Y");

  queue.runUntilIdle();
  EXPECT_TRUE(GlobalObject::isLogin());
  EXPECT_EQ(setting("DF_IS_LOGOUT"), "N");
  EXPECT_EQ(setting("UD_USER_ID"), "apptest");
  EXPECT_EQ(setting("UD_USER_TOKEN"), "UDID-1");  // no push token: the device identifier
  EXPECT_EQ(setting("UD_AUTO_LOGIN_FLAG"), "0");
  EXPECT_EQ(settings->stored.at("DF_IS_LOGOUT").description(), "N");  // saved

  size_t setLogin = 0, pushLogin = 0;
  for (size_t i = 0; i < log.lines.size(); ++i) {
    if (log.lines[i].find("GlobalObject::setLogInInfo - id:apptest") != std::string::npos) {
      setLogin = i + 1;
    }
    if (log.lines[i].find("AppDelegate::procLoginPush - custId:1…(5)") != std::string::npos) {
      pushLogin = i + 1;
    }
  }
  ASSERT_GT(setLogin, 0u);
  EXPECT_GT(pushLogin, setLogin);
  EXPECT_FALSE(log.contains("token:UDID-1"));  // the token is never logged whole
}

TEST_F(EcLoginTest, AutoLoginExactlyWhenTheRememberMeCookieIsThere) {
  const std::pair<std::vector<std::string>, bool> rows[] = {
      {{}, false},
      {{"corvadinKRRM"}, true},
      {{"JSESSIONID", "corvadinKRRM"}, true},
      {{"corvadinkrrm"}, false},
      {{"corvadinKRRM2"}, false},
      {{"xcorvadinKRRM"}, false},
  };
  openContainer();
  for (const auto& [names, autoLogin] : rows) {
    for (const auto& name : names) siteCookie(name);
    app->setEcLogin(kLogin);
    queue.runUntilIdle();
    EXPECT_EQ(setting("UD_AUTO_LOGIN_FLAG"), autoLogin ? "1" : "0")
        << testing::PrintToString(names);
    EXPECT_EQ(GlobalObject::isAutoLogin(), autoLogin);
    webViews.last->cookies.clear();
  }
}

TEST_F(EcLoginTest, NoObjectGivesNullFields) {
  openContainer();
  test::LogCapture log;
  app->setEcLogin(std::nullopt);
  queue.runUntilIdle();
  EXPECT_EQ(shared("EC_USER_NAME"), "(null)");
  EXPECT_EQ(shared("EC_USER_ID"), "(null)");
  EXPECT_EQ(shared("EC_MEMBER_ID"), "(null)");
  EXPECT_EQ(setting("UD_USER_ID"), "(null)");
  EXPECT_TRUE(log.contains("AppDelegate::procLoginPush - custId:(null)"));

  app->setEcLogin(json{{"userId", 7}, {"memberId", nullptr}});
  queue.runUntilIdle();
  EXPECT_EQ(shared("EC_USER_ID"), "7");
  EXPECT_EQ(shared("EC_MEMBER_ID"), "(null)");
  EXPECT_EQ(shared("EC_USER_NAME"), "(null)");  // overwritten, nothing kept from before
}

TEST_F(EcLoginTest, EachHandOffOverwrites) {
  openContainer();
  app->setEcLogin(kLogin);
  app->setEcLogin(json{{"userName", "b"}, {"userId", "second"}, {"memberId", "9"}});
  queue.runUntilIdle();
  EXPECT_EQ(shared("EC_USER_ID"), "second");
  EXPECT_EQ(setting("UD_USER_ID"), "second");
}

// Login and logout effects keep their arrival order, however late a remember-me answer comes.
TEST_F(EcLoginTest, LateRecordsNeverUndoWhatFollowed) {
  const std::string logoutSuccess = "https://m.corvadin.co.kr/estore/kr/ko/logout/success";
  openContainer();
  webViews.last->holdCookieAnswers = true;
  const size_t loadsBefore = webViews.last->loads.size();

  // A logout while the login's answer is out is done after the login, so it holds; whether or
  // not an earlier logout had been completed.
  size_t loads = loadsBefore;
  for (const char* flag : {"N", "Y"}) {
    services.userDefaults->setObject(flag, "DF_IS_LOGOUT");
    app->setEcLogin(kLogin);
    webViews.last->commit(logoutSuccess);
    EXPECT_EQ(webViews.last->loads.size(), loads) << "waits for the login";
    webViews.last->answerHeldCookieQuestion(0);
    EXPECT_FALSE(GlobalObject::isLogin()) << flag;
    EXPECT_EQ(setting("UD_USER_ID"), "") << flag;
    EXPECT_EQ(setting("DF_IS_LOGOUT"), "Y");
    ASSERT_EQ(webViews.last->loads.size(), ++loads) << flag;
    EXPECT_NE(webViews.last->loads.back().url.find("/logout?isWithdraw=true"), std::string::npos);
  }

  // Two hand-offs whose answers come back in the other order: the second one holds.
  app->setEcLogin(kLogin);
  app->setEcLogin(json{{"userName", "b"}, {"userId", "second"}, {"memberId", "9"}});
  webViews.last->answerHeldCookieQuestion(1);
  EXPECT_FALSE(GlobalObject::isLogin()) << "the second waits for the first";
  webViews.last->answerHeldCookieQuestion(0);
  EXPECT_EQ(setting("UD_USER_ID"), "second");
  EXPECT_EQ(GlobalObject::sharedInstance()->getShareDataForKey("SD_USER_ID"), "second");

  // With nothing in line a logout acts at once, and only once.
  webViews.last->commit(logoutSuccess);
  EXPECT_FALSE(GlobalObject::isLogin());
  webViews.last->commit(logoutSuccess);
  EXPECT_EQ(webViews.last->loads.size(), loads + 1);
}

TEST_F(EcLoginTest, WithoutAContainerTheLoginIsRecordedAtOnce) {
  test::LogCapture log;
  app->setEcLogin(kLogin);
  EXPECT_TRUE(GlobalObject::isLogin());
  EXPECT_EQ(setting("UD_AUTO_LOGIN_FLAG"), "0");
  EXPECT_TRUE(log.contains("no web view to ask for the remember-me cookie"));
}

TEST_F(EcLoginTest, AnswerAfterTheDelegateIsGoneIsDropped) {
  openContainer();
  auto container = app->mainView;  // the web view outlives the delegate here
  app->setEcLogin(kLogin);
  app.reset();
  queue.runUntilIdle();
  EXPECT_FALSE(GlobalObject::isLogin());
}

}  // namespace
}  // namespace corva
