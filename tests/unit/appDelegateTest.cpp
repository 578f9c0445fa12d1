/*
 * Unit tests that drive the app delegate through launch, restart and termination against the fakes
 * from test::AppTest, then check what ends up in stored settings, the shared data store, the
 * keychain and the window. The fixture's launch follows the platform's order: a fresh delegate
 * finishes launching, then a scene delegate connects. quitAndRestart calls terminate before
 * tearing both down and restarting, and the second-launch tests show stored settings and keychain
 * items carrying over to the next run. Later tests cover the root screens, tab selection, URL
 * hand-off, modal checks, property name listing and the resource integrity alert.
 */
#include "app/appDelegate.h"
#include "app/sceneDelegate.h"
#include "services/globalObject.h"
#include "startup/introViewController.h"
#include "support/fakes.h"
#include "ui/uiAlertController.h"
#include "ui/uiApplication.h"
#include "web/mainView.h"

namespace corva {
namespace {

// Holds at most one delegate and one scene at a time; every helper replaces or resets both, so a
// test never sees a previous run's objects.
class AppDelegateTest : public test::AppTest {
 protected:
  // Launches as the platform would: delegate, launch sequence, then the scene.
  void launch(LaunchOptions options = {}) {
    // The old scene is dropped before the delegate is replaced, so no scene outlives the delegate
    // it was launched with.
    scene.reset();
    app = std::make_unique<AppDelegate>(services);
    // An ASSERT inside a void helper ends only the helper, not the test, so a failed launch still
    // lets the calling test go on.
    ASSERT_TRUE(app->didFinishLaunchingWithOptions(options));
    scene = std::make_unique<SceneDelegate>(services);
    scene->willConnectToSession(UIScene{});
  }
  std::string setting(const std::string& key) {
    auto it = settings->stored.find(key);
    // A missing key gives "<absent>", which can never equal the empty text that a seeded but blank
    // value gives, such as UD_USER_ID on first run.
    return it == settings->stored.end() ? "<absent>" : it->second.description();
  }
  std::string shared(const std::string& key) {
    return GlobalObject::sharedInstance()->getShareDataForKey(key);
  }
  // Terminate runs first, while the delegate still exists, so the login clearing it saves is in
  // place before the restarted run reads the settings.
  void quitAndRestart() {
    app->applicationWillTerminate();
    scene.reset();
    app.reset();
    restart();
  }
  std::unique_ptr<AppDelegate> app;
  std::unique_ptr<SceneDelegate> scene;
};

TEST_F(AppDelegateTest, FirstLaunchSeedsKeysAndTheDeviceIdentifier) {
  // During the sequence UD_FIRST_RUN is "Y"; it is saved as "N" at the end.
  app = std::make_unique<AppDelegate>(services);
  // userInit alone seeds the first-run mark; the full launch sequence then saves it as "N".
  app->userInit();
  EXPECT_EQ(setting("UD_FIRST_RUN"), "Y");
  app->didFinishLaunchingWithOptions({});
  EXPECT_EQ(setting("UD_FIRST_RUN"), "N");
  EXPECT_EQ(setting("UD_AUTO_LOGIN_FLAG"), "0");
  EXPECT_EQ(setting("UD_USER_ID"), "");
  EXPECT_EQ(setting("UD_USER_TOKEN"), "");
  EXPECT_EQ(setting("UD_PUSH_ID"), "");
  EXPECT_EQ(setting("UD_INTEGRATION_GUIDE_SHOW_FLAG"), "Y");
  EXPECT_EQ(setting("UD_IS_GUIDE"), "N");
  EXPECT_EQ(setting("UD_IS_OSD_SVC"), "N");
  // Only the length is fixed, because the value changes from launch to launch: 14 characters, the
  // same form as the log file names.
  EXPECT_EQ(setting("UD_LOG_FLAG").size(), 14u);
  EXPECT_EQ(GlobalObject::getKeychainItemForKey("UDID"), device.nextVendorId);
  EXPECT_EQ(shared("SD_UDID"), device.nextVendorId);
  EXPECT_EQ(shared("SD_MACHINE"), "x86_64");
  EXPECT_EQ(shared("SD_ECACTION"), "");
  // Counting the key checks only that it exists, since its value differs on each run.
  EXPECT_EQ(GlobalObject::sharedInstance()->getShareData().count("SD_REAL_NOW_BANCH_UUID"), 1u);
}

TEST_F(AppDelegateTest, SecondLaunchKeepsValuesAndTheIdentifier) {
  launch();
  std::string firstLog = setting("UD_LOG_FLAG");
  settings->stored["UD_IS_GUIDE"] = "Y";
  settings->stored["UD_PUSH_ID"] = "ab12cd";
  quitAndRestart();
  // The vendor id changes before the second launch, so the check below proves that the stored
  // identifier wins over a new one.
  device.nextVendorId = "99999999-8888-7777-6666-555555555555";
  // Two seconds pass so the second launch's UD_LOG_FLAG can differ from the first.
  queue.advance(std::chrono::seconds(2));
  launch();
  EXPECT_EQ(setting("UD_FIRST_RUN"), "N");
  EXPECT_EQ(setting("UD_IS_GUIDE"), "Y");
  EXPECT_EQ(setting("UD_PUSH_ID"), "ab12cd");
  EXPECT_NE(setting("UD_LOG_FLAG"), firstLog);
  // This is the first launch's identifier, not the vendor id set above.
  EXPECT_EQ(shared("SD_UDID"), "11111111-2222-3333-4444-555555555555");
}

// A keychain that cannot be read at launch (locked keyring, bus timeout, I/O error) still
// holds the identifier: the launch uses one for this run only and stores nothing.
TEST_F(AppDelegateTest, UnreadableKeychainKeepsTheStoredIdentifier) {
  launch();
  const std::string stored = keychain.items.at("Corvadin");
  // find, not equality: the identifier only has to be somewhere inside the stored item.
  ASSERT_NE(stored.find(device.nextVendorId), std::string::npos);
  quitAndRestart();
  keychain.unreadable = "the default collection is locked";
  device.nextVendorId = "99999999-8888-7777-6666-555555555555";
  // The write count before the launch; an equal count after it means the launch wrote nothing to
  // the keychain.
  int writes = keychain.writes;
  test::LogCapture log;
  launch();
  // With the item unreadable, this run uses the new vendor id.
  EXPECT_EQ(shared("SD_UDID"), "99999999-8888-7777-6666-555555555555");
  EXPECT_EQ(keychain.writes, writes) << "nothing written over the unreadable item";
  EXPECT_EQ(keychain.items.at("Corvadin"), stored);
  // The reason given by the keychain appears in parentheses in the log line.
  EXPECT_TRUE(log.contains("the keychain item cannot be read (the default collection is locked)"));

  // Readable again: the old identifier is back and kept.
  quitAndRestart();
  // Once the keychain is readable, the stored identifier replaces the one-run identifier used
  // while it was not.
  keychain.unreadable.reset();
  launch();
  EXPECT_EQ(shared("SD_UDID"), "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(keychain.items.at("Corvadin"), stored);
}

TEST_F(AppDelegateTest, AutoLoginSurvivesARestartOtherLoginsAreCleared) {
  launch();
  // The third argument marks an automatic login, which is kept across the restart.
  GlobalObject::sharedInstance()->setLogInInfo("kim", "tok", true);
  quitAndRestart();
  launch();
  EXPECT_EQ(shared("SD_USER_ID"), "kim");
  EXPECT_EQ(shared("SD_USER_TOKEN"), "tok");
  EXPECT_EQ(setting("UD_USER_ID"), "kim");
  EXPECT_EQ(shared("SD_LOGIN_STATE"), "Y");
  EXPECT_TRUE(GlobalObject::isLogin()) << "a restored automatic login is a login";
  EXPECT_TRUE(GlobalObject::isAutoLogin());

  // Without automatic login, the next restart leaves the user id and token empty in both stores.
  GlobalObject::sharedInstance()->setLogInInfo("lee", "tok2", false);
  quitAndRestart();
  launch();
  EXPECT_EQ(shared("SD_USER_ID"), "");
  EXPECT_EQ(setting("UD_USER_ID"), "");
  EXPECT_EQ(setting("UD_USER_TOKEN"), "");
}

TEST_F(AppDelegateTest, TerminationClearsOnlyALoginWithoutAutoLogin) {
  launch();
  GlobalObject::sharedInstance()->setLogInInfo("lee", "tok", false);
  app->applicationWillTerminate();
  EXPECT_EQ(setting("UD_USER_ID"), "");
  EXPECT_EQ(setting("UD_USER_TOKEN"), "");
  EXPECT_EQ(setting("UD_AUTO_LOGIN_FLAG"), "0");
  EXPECT_EQ(shared("SD_LOGIN_STATE"), "N");

  GlobalObject::sharedInstance()->setLogInInfo("kim", "tok", true);
  // An automatic login must survive termination without any settings save.
  int saves = settings->saves;
  app->applicationWillTerminate();
  EXPECT_EQ(setting("UD_USER_ID"), "kim");
  EXPECT_EQ(settings->saves, saves);

  // After a logout there is nothing to clear, so termination again makes no save.
  GlobalObject::sharedInstance()->setLogOut();
  saves = settings->saves;
  app->applicationWillTerminate();
  EXPECT_EQ(settings->saves, saves);
}

TEST_F(AppDelegateTest, RootScreensIntroThenHiddenTabBar) {
  launch();
  ASSERT_TRUE(app->window);
  EXPECT_EQ(app->window->rootViewController()->className(), "IntroViewController");
  // The style number is checked as the fake platform records it.
  EXPECT_EQ(UIApplication::shared().statusBarStyle, 3);
  EXPECT_EQ(app->window->backgroundColor(), Color::white());
  // Running the queue to idle lets the intro replace itself with the tab bar controller.
  queue.runUntilIdle();  // the intro hands over
  auto* root = app->window->rootViewController();
  ASSERT_EQ(root->className(), "UITabBarController");
  auto& tabs = *app->m_tabBarController;
  EXPECT_TRUE(tabs.tabBar()->isHidden());
  // y is 667, the full screen height, so the hidden bar sits just below the 375 by 667 screen and
  // the main view gets the whole frame.
  EXPECT_EQ(tabs.tabBar()->frame().y, 667);
  EXPECT_EQ(tabs.selectedViewController(), app->mainView.get());
  EXPECT_EQ(app->mainView->view()->frame(), (Rect{0, 0, 375, 667}));
}

TEST_F(AppDelegateTest, SelectTabBarIndexIgnoresZeroAndBelow) {
  launch();
  queue.runUntilIdle();
  auto second = std::make_shared<UIViewController>();
  app->m_tabBarController->setViewControllers({app->mainView, second});
  // Zero and negative indexes are ignored, so the selection stays on the first tab.
  for (long index : {0L, -1L, -100L}) {
    app->selectTabBarIndex(index);
    EXPECT_EQ(app->m_tabBarController->selectedIndex(), 0);
  }
  app->selectTabBarIndex(1);
  EXPECT_EQ(app->m_tabBarController->selectedIndex(), 1);
  // Index 5 is past the two controllers and is ignored as well, keeping index 1.
  app->selectTabBarIndex(5);
  EXPECT_EQ(app->m_tabBarController->selectedIndex(), 1);
}

TEST_F(AppDelegateTest, OpenURLCases) {
  struct Case {
    const char* url;
    std::optional<std::string> handed;
  } cases[] = {
      {"corvamall://m.corvadin.co.kr/estore/kr/ko/event?x=1",
       "https://m.corvadin.co.kr/estore/kr/ko/event?x=1"},
      {"corvamall:///path", std::nullopt},
      {"https://m.corvadin.co.kr/estore/kr/ko/cart", "https://m.corvadin.co.kr/estore/kr/ko/cart"},
      {"corvamall://m.corvadin.co.kr/a?next=corvamall://m.corvadin.co.kr/b",
       "https://m.corvadin.co.kr/a?next=https://m.corvadin.co.kr/b"},
      // Not the store's host, or not https once converted: ignored.
      {"corvamall://evil.example/x", std::nullopt},
      {"http://m.corvadin.co.kr/x", std::nullopt},
      {"javascript://m.corvadin.co.kr/%0aalert(1)", std::nullopt},
      // Read as the engine reads them, and loaded as read.
      {"corvamall://evil.example\\@m.corvadin.co.kr/x", std::nullopt},
      {"corvamall://evil.example\t\\@m.corvadin.co.kr/x", std::nullopt},
      {"corvamall://m.corvadin.co.kr%2f@evil.example/", std::nullopt},
      {"corvamall://m.corvadin.co.kr./estore/kr/ko", std::nullopt},
      {"corvamall://0x7f.1/estore/kr/ko", std::nullopt},
      {"corvamall://m.corvadin.co.kr/estore\\kr\\ko\\cart",
       "https://m.corvadin.co.kr/estore/kr/ko/cart"},
      {"corvamall://m.corvadin.co.kr\\estore", std::nullopt},  // no corvamall: host
      {"corvamall://M.CORVADIN.co.kr:443/estore/kr/ko/my",
       "https://m.corvadin.co.kr/estore/kr/ko/my"},
      {"corvamall://m.corvadin\n.co.kr/a b\"<>", "https://m.corvadin.co.kr/a%20b%22%3C%3E"},
      {" corvamall://m.corvadin.co.kr/x/../y\n", "https://m.corvadin.co.kr/y"},
  };
  launch();
  queue.runUntilIdle();
  // Each case gets a fresh log capture, so a hand-off logged by an earlier URL cannot satisfy a
  // later check.
  for (const auto& c : cases) {
    test::LogCapture log;
    // openURL reports true for every URL, including those it ignores; only the log and the web
    // view loads tell the cases apart.
    EXPECT_TRUE(app->openURL(c.url, {}));
    EXPECT_TRUE(log.contains(std::string(">>>>>> AppDelegate::openURL - url:") + c.url));
    if (c.handed) {
      EXPECT_TRUE(log.contains("mainView::schemeReturnWebPage - url:" + *c.handed)) << c.url;
      // The loaded URL is the normalized form: host lowercased, port 443 dropped, backslashes in
      // the path turned into slashes, space, quote and angle brackets percent-encoded, "x/.."
      // removed, surrounding whitespace trimmed.
      EXPECT_EQ(webViews.last->loads.back().url, *c.handed);
    } else {
      EXPECT_FALSE(log.contains("mainView::schemeReturnWebPage")) << c.url;
    }
  }
}

TEST_F(AppDelegateTest, LaunchURLIsKeptUntilTheContainerExists) {
  launch({.url = "corvamall://m.corvadin.co.kr/estore/kr/ko/event"});
  // The URL arrives before the main view exists, so launching alone loads nothing.
  EXPECT_FALSE(app->mainView);
  queue.runUntilIdle();
  ASSERT_TRUE(app->mainView);
  // Once the queue runs, the kept launch URL is loaded with its scheme changed to https.
  EXPECT_EQ(webViews.last->loads.back().url, "https://m.corvadin.co.kr/estore/kr/ko/event");
}

TEST_F(AppDelegateTest, ModalTestsAndDismissal) {
  launch();
  queue.runUntilIdle();
  auto modal = std::make_shared<UIViewController>();
  EXPECT_FALSE(app->isModal(*app->mainView));
  app->m_tabBarController->presentViewController(modal, false);
  EXPECT_TRUE(app->isModal(*modal));
  // The main view counts as modal here because its root controller is presenting something.
  EXPECT_TRUE(app->isModal(*app->mainView));  // the root presents something
  app->dismissModal(*modal);
  EXPECT_EQ(app->m_tabBarController->presentedViewController(), nullptr);
  EXPECT_FALSE(app->isModal(*modal));
}

TEST_F(AppDelegateTest, DescribablePropertyNamesWalkTheClassChain) {
  launch();
  auto names = app->describablePropertyNames(*app->window);
  ASSERT_FALSE(names.empty());
  // Names come from the object's own class first, then from each base class in turn, ending with
  // the furthest base.
  EXPECT_EQ(names.front(), "rootViewController");                          // UIWindow first
  EXPECT_NE(std::find(names.begin(), names.end(), "frame"), names.end());  // then UIView
  EXPECT_EQ(names.back(), "isFirstResponder");                             // UIResponder last
  auto own = app->describablePropertyNames(*app);
  EXPECT_EQ(own.front(), "window");
}

TEST_F(AppDelegateTest, ModifiedResourcesRaiseTheIntegrityAlert) {
  // The digest given here cannot match the resource, so the launch raises the integrity alert over
  // the intro screen.
  services.resourceDigests = {{"Info.plist", "00"}};
  launch();
  auto* presented = app->introViewController->presentedViewController();
  ASSERT_NE(presented, nullptr);
  auto* alert = dynamic_cast<UIAlertController*>(presented);
  ASSERT_NE(alert, nullptr);
  // Only a key word of the message is checked, not its full text.
  EXPECT_NE(alert->message().find("변조"), std::string::npos);
}

}  // namespace
}  // namespace corva
