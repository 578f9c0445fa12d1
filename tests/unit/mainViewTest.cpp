#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/appDelegate.h"
#include "push/popupView.h"
#include "services/globalObject.h"
#include "support/appProcess.h"
#include "support/fakes.h"
#include "ui/notificationCenter.h"
#include "ui/uiApplication.h"
#include "ui/uiNib.h"
#include "web/mainView.h"

namespace corva {
namespace {

using namespace std::chrono_literals;

// A network monitor whose status the test sets.
class FakeReachability : public Reachability {
 public:
  int currentStatus() const override { return status; }
  void set(int newStatus) {
    status = newStatus;
    notifyObservers(newStatus);
  }
  int status = 1;
};

class MainViewTest : public test::AppTest {
 protected:
  MainViewTest() {
    services.reachability = &network;
    services.paths.dataDir = dataDir.path();
    std::filesystem::create_directories(services.paths.documents());
    auto& shared = GlobalObject::sharedInstance()->getShareData();
    shared["SD_UDID"] = "UDID-1";
    app = std::make_unique<AppDelegate>(services);
    app->m_userDefaults = services.userDefaults.get();
  }
  std::shared_ptr<mainView> load(std::optional<std::string> landing = std::nullopt) {
    auto container = std::make_shared<mainView>();
    container->landingPage = landing;
    app->mainView = container;
    container->view();
    return container;
  }
  test::FakeWebView& web() { return *webViews.last; }
  std::optional<std::string> setting(const std::string& key) {
    return services.userDefaults->stringForKey(key);
  }
  PopupView* notice(mainView& c) {
    for (auto& v : c.view()->subviews()) {
      if (auto* p = dynamic_cast<PopupView*>(v.get())) return p;
    }
    return nullptr;
  }
  FakeReachability network;
  test::TempDir dataDir;
  std::unique_ptr<AppDelegate> app;
};

TEST_F(MainViewTest, StartPageCarriesTheThreeAppHeaders) {
  auto c = load();
  ASSERT_EQ(web().loads.size(), 1u);
  const WebRequest& first = web().loads[0];
  EXPECT_EQ(first.url, "https://m.corvadin.co.kr/estore/kr/ko?uiel=Mobile&isAppConnect=Y");
  using H = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(first.headers, (H{{"isAppConnect", "Y"}, {"lastAppVersion", "1"}, {"osName", "ios"}}));
  EXPECT_EQ(first.timeout, 60s);
  EXPECT_EQ(c->tabUrl, first.url);
  EXPECT_EQ(c->deviceToken, "UDID-1");  // regId falls back to the device identifier
  EXPECT_EQ(c->appversion, "1");
  EXPECT_EQ(setting("DF_IS_LOGOUT"), "N");
  // The web view fills the screen under the splash cover.
  EXPECT_EQ(c->webview->frame(), (Rect{0, 0, 375, 667}));
  EXPECT_EQ(c->view()->subviews().back(), c->splitImageView);
  // Clicks and scrolling reach the page through the cover and its fade.
  EXPECT_FALSE(c->splitImageView->userInteractionEnabled);
}

TEST_F(MainViewTest, LandingPageIsUsedOnceAndNotReloaded) {
  auto c = load("/a/b");
  EXPECT_EQ(web().loads[0].url, "https://m.corvadin.co.kr/a/b");
  EXPECT_FALSE(c->landingPage);
  web().finishLoad();
  EXPECT_EQ(web().loads.size(), 1u);
  // A landing page set later is loaded with a plain request after the next finished load.
  c->landingPage = "/later";
  web().finishLoad();
  ASSERT_EQ(web().loads.size(), 2u);
  EXPECT_EQ(web().loads[1].url, "https://m.corvadin.co.kr/later");
  EXPECT_TRUE(web().loads[1].headers.empty());
}

TEST_F(MainViewTest, FiveCookiesInOrderAfterTheFirstRequest) {
  device.version = "17.4.1";
  auto start = queue.now();
  load();
  EXPECT_TRUE(web().cookies.empty());  // queued, not yet run
  queue.runUntilIdle();
  ASSERT_EQ(web().cookies.size(), 5u);
  const std::pair<const char*, const char*> expected[] = {
      {"isAppConnect", "Y"}, {"lastAppVersion", "1"}, {"osName", "ios"},
      {"appleLogin", "Y"},   {"iOSVersion", "17.4"},
  };
  for (size_t i = 0; i < 5; ++i) {
    const WebCookie& cookie = web().cookies[i];
    EXPECT_EQ(cookie.name, expected[i].first);
    EXPECT_EQ(cookie.value, expected[i].second);
    EXPECT_EQ(cookie.domain, "m.corvadin.co.kr");
    EXPECT_EQ(cookie.path, "/");
    EXPECT_EQ(cookie.version, "0");
    EXPECT_EQ(cookie.originURL, "https://m.corvadin.co.kr/estore/kr/ko?uiel=Mobile&isAppConnect=Y");
    EXPECT_EQ(cookie.expires, start + 2629743s);
    EXPECT_FALSE(cookie.secure || cookie.httpOnly);
  }
}

TEST_F(MainViewTest, CookieChainGoesOnWhenTheStoreFails) {
  auto c = load();
  web().failCookieStore = true;
  queue.runUntilIdle();
  // Only the splash timer and the page timeout are left: the chain ended.
  EXPECT_EQ(queue.pending(), 2u);
}

TEST_F(MainViewTest, SystemVersionCookieValue) {
  const std::pair<const char*, const char*> rows[] = {
      {"17.4.1", "17.4"}, {"16.0", "16"}, {"12", "12"}, {"16.10", "16.1"},
      {"15.0.2", "15"},   {"", "0"},      {"abc", "0"}, {"18.2-beta", "18.2"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(cookieSystemVersion(in), out) << in;
}

TEST_F(MainViewTest, SplashCoverTimingAndTheNoticeOncePerInstallation) {
  auto c = load();
  ASSERT_TRUE(c->splitImageView);
  queue.advance(2999ms);
  EXPECT_TRUE(c->splitImageView);
  EXPECT_EQ(notice(*c), nullptr);
  queue.advance(1ms);  // 3.0 s: the fade starts and the notice comes up
  ASSERT_NE(notice(*c), nullptr);
  EXPECT_EQ(notice(*c)->frame(), (Rect{0, 0, 375, 667}));
  EXPECT_EQ(c->view()->subviews().back().get(), notice(*c));  // above the web view and cover
  EXPECT_TRUE(services.userDefaults->boolForKey("hasShownPopup"));
  EXPECT_EQ(c->splitImageView->alpha(), 0);
  queue.advance(999ms);
  EXPECT_TRUE(c->splitImageView);
  queue.advance(1ms);  // 4.0 s: gone
  EXPECT_FALSE(c->splitImageView);

  // Confirming removes it; nothing else changes. (Only the page timeout of the load that never
  // answered is left.)
  ASSERT_TRUE(test::AppTest::queue.pending() == 1u);
  UIView* card = notice(*c)->subviews()[0].get();
  auto* confirm = dynamic_cast<UIButton*>(card->subviews().back().get());
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->title(), "확인");
  confirm->sendAction();
  EXPECT_EQ(notice(*c), nullptr);
  EXPECT_TRUE(services.userDefaults->boolForKey("hasShownPopup"));

  // Another start: no notice.
  auto again = load();
  queue.advance(4s);
  EXPECT_EQ(notice(*again), nullptr);
}

TEST_F(MainViewTest, EarlyRemovalStillAsksForTheNotice) {
  auto c = load();
  queue.advance(1s);
  c->removeSplashView();
  EXPECT_FALSE(c->splitImageView);
  queue.advance(2s);
  EXPECT_NE(notice(*c), nullptr);
}

TEST_F(MainViewTest, NoticeCoversATallerScreen) {
  device.bounds = {0, 0, 375, 812};
  auto c = load();
  queue.advance(3s);
  ASSERT_NE(notice(*c), nullptr);
  EXPECT_EQ(notice(*c)->frame(), (Rect{0, 0, 375, 812}));
  // The card stays centred.
  Rect card = notice(*c)->subviews()[0]->frame();
  EXPECT_DOUBLE_EQ(card.y + card.height / 2, 406);
}

TEST_F(MainViewTest, SplashImageChoice) {
  const std::pair<double, const char*> rows[] = {{480, "splash_sub_960.png"},
                                                 {568, "splash_sub_1136.png"},
                                                 {667, "splash_sub_1334.png"},
                                                 {736, "splash_sub_2208.png"},
                                                 {812, "splash_sub_1334.png"}};
  auto c = load();
  for (const auto& [height, name] : rows) {
    device.bounds = {0, 0, 375, height};
    EXPECT_EQ(std::filesystem::path(c->loadingSplashImage().path).filename(), name) << height;
  }
  std::ofstream(services.paths.documents() + "/new_splash.png") << "png";
  EXPECT_EQ(c->loadingSplashImage().path, services.paths.documents() + "/new_splash.png");
}

TEST_F(MainViewTest, LoadWebViewWithKeyValue) {
  auto c = load();
  const std::pair<const char*, const char*> rows[] = {
      {"USER_UPDATE", "https://m.corvadin.co.kr/estore/kr/ko/mycorva/user/associate/info"},
      {"EXCHANGE_MEMBER", "https://m.corvadin.co.kr/estore/kr/ko/mycorva/user/regular/cert"},
      {"login", "https://m.corvadin.co.kr/estore/kr/ko/login?nextUrl=/estore/kr/ko/sso&dgType=OSD"},
      {"https://m.corvadin.co.kr/x?isAppConnect=Y", "https://m.corvadin.co.kr/x?isAppConnect=Y"},
  };
  for (const auto& [key, url] : rows) {
    c->loadWebViewWithKeyValue(key);
    EXPECT_EQ(web().loads.back().url, url) << key;
    EXPECT_EQ(web().loads.back().headers.size(), 3u);
  }
  size_t before = web().loads.size();
  for (const char* notAUrl : {"Login", "", "USER UPDATE", "://nohost"}) {
    c->loadWebViewWithKeyValue(notAUrl);
  }
  EXPECT_EQ(web().loads.size(), before);
}

TEST_F(MainViewTest, ContainerFlags) {
  auto c = load();
  c->viewDidAppear(false);
  EXPECT_FALSE(services.userDefaults->objectForKey("DF_IS_LOGIN_CHECK"));
  EXPECT_EQ(c->title, "loading start");
  services.userDefaults->setObject("N", "DF_IS_LOGIN_CHECK");
  services.userDefaults->setObject("Y", "DF_IS_LOGOUT");
  c->viewDidAppear(false);
  EXPECT_EQ(setting("DF_IS_LOGIN_CHECK"), "Y");
  EXPECT_EQ(setting("DF_IS_LOGOUT"), "N");
  services.userDefaults->setObject("Y", "DF_IS_LOGOUT");
  c->viewDidDisappear(false);
  EXPECT_EQ(setting("DF_IS_LOGOUT"), "N");
  EXPECT_EQ(settings->stored.at("DF_IS_LOGOUT"), Value("N"));  // saved
}

TEST_F(MainViewTest, ConsentPopupScriptOncePerInstallation) {
  auto c = load();
  web().finishLoad();
  web().finishLoad();
  ASSERT_EQ(web().scripts.size(), 1u);
  EXPECT_EQ(
      web().scripts[0],
      "try { javascript:pushConfirmPopupCall() } catch (e) { 'NSERROR_UIWEBVIEW_SCRIPT' + e; }");
  EXPECT_EQ(setting("IS_PUSH_INITED"), "YES");
  EXPECT_EQ(c->title, "loading end");
  auto again = load();
  web().finishLoad();
  EXPECT_TRUE(web().scripts.empty());
}

TEST_F(MainViewTest, ProgressEventsDriveTheActivityIndicator) {
  auto c = load();
  EXPECT_TRUE(UIApplication::shared().networkActivityIndicatorVisible());
  web().finishLoad();
  EXPECT_FALSE(UIApplication::shared().networkActivityIndicatorVisible());
  for (bool afterCommit : {true, false}) {
    test::LogCapture log;
    c->reTurnWebPage("https://m.corvadin.co.kr/cart");
    EXPECT_TRUE(UIApplication::shared().networkActivityIndicatorVisible());
    web().failLoad(afterCommit);
    EXPECT_FALSE(UIApplication::shared().networkActivityIndicatorVisible());
    EXPECT_EQ(log.contains("3. didFailNavigation url:https://m.corvadin.co.kr/cart"), afterCommit);
  }
}

// A page that never answers: the load is stopped and failed after the page timeout (60 s), and
// only then; an answer in time (commit, failure) ends the watch.
TEST_F(MainViewTest, PageThatNeverAnswersFailsAfterSixtySeconds) {
  auto c = load();
  ASSERT_TRUE(UIApplication::shared().networkActivityIndicatorVisible());
  test::LogCapture log;
  queue.advance(59s);
  EXPECT_EQ(web().stops, 0);
  EXPECT_TRUE(UIApplication::shared().networkActivityIndicatorVisible());
  queue.advance(1s);
  EXPECT_EQ(web().stops, 1);
  EXPECT_FALSE(UIApplication::shared().networkActivityIndicatorVisible());
  EXPECT_TRUE(
      log.contains("mainView::loadTimeout - no answer in 60 s, load stopped: "
                   "https://m.corvadin.co.kr/estore/kr/ko?uiel=Mobile&isAppConnect=Y"));
  EXPECT_TRUE(log.contains("mainView::didFailProvisionalNavigation"));
  // The start page is the container's own load, so it is tried again (see the retry tests):
  // every try is stopped once, at its own 60 s, never twice.
  queue.advance(600s);
  EXPECT_GT(web().loads.size(), 2u);
  EXPECT_EQ(static_cast<size_t>(web().stops) + 1, web().loads.size());

  // Each new load gets its own 60 s, counted from its start.
  int stops = web().stops;
  c->reTurnWebPage("https://m.corvadin.co.kr/cart");
  queue.advance(30s);
  c->reTurnWebPage("https://m.corvadin.co.kr/order");
  queue.advance(59s);
  EXPECT_EQ(web().stops, stops);
  queue.advance(1s);
  EXPECT_EQ(web().stops, stops + 1);
}

TEST_F(MainViewTest, PageThatAnswersInTimeIsNeverStopped) {
  struct Case {
    const char* name;
    std::function<void(test::FakeWebView&)> answer;
  };
  const Case cases[] = {
      {"finished", [](test::FakeWebView& w) { w.finishLoad(); }},
      {"committed, still loading", [](test::FakeWebView& w) { w.delegate->didCommitNavigation(); }},
      {"failed before commit", [](test::FakeWebView& w) { w.failLoad(false); }},
      {"failed after commit", [](test::FakeWebView& w) { w.failLoad(true); }},
  };
  for (const auto& row : cases) {
    auto c = load();
    queue.advance(59s);
    row.answer(web());
    queue.advance(3600s);
    EXPECT_EQ(web().stops, 0) << row.name;
  }
}

TEST_F(MainViewTest, PageTimeoutComesFromTheServices) {
  services.pageTimeout = 5s;
  auto c = load();
  EXPECT_EQ(web().loads[0].timeout, 5s);
  queue.advance(4s);
  EXPECT_EQ(web().stops, 0);
  queue.advance(1s);
  EXPECT_EQ(web().stops, 1);
}

// A script that throws evaluates to the marker and the error's text; the log shows that text,
// not a JSON string literal.
TEST_F(MainViewTest, CaughtScriptErrorIsLoggedAsItsText) {
  auto c = load();
  struct Case {
    std::string value;
    std::string logged;
  };
  const Case cases[] = {
      {R"("NSERROR_UIWEBVIEW_SCRIPTReferenceError: Can't find variable: x")",
       "evaluateJavaScript ok : NSERROR_UIWEBVIEW_SCRIPTReferenceError: Can't find variable: x"},
      {R"("say \"hi\"")", "evaluateJavaScript ok : say \"hi\""},
      {"42", "evaluateJavaScript ok : 42"},
      {R"({"a":1})", R"(evaluateJavaScript ok : {"a":1})"},
  };
  for (const auto& row : cases) {
    web().scriptAnswer = ScriptResult{row.value, std::nullopt};
    test::LogCapture log;
    c->webview->stringByEvaluatingJavaScriptFromString("x.y");
    queue.runUntilIdle();
    EXPECT_TRUE(log.contains(row.logged)) << ::testing::PrintToString(log.lines);
  }
}

// Retrying the container's own loads: a load that the container started and that failed in
// transport before its commit comes back by itself.

const char* const kHome = "https://m.corvadin.co.kr/estore/kr/ko?uiel=Mobile&isAppConnect=Y";

// The page's own navigation in the main frame (a link or a form), as the engine reports it.
NavigationAction pageNavigation(const std::string& url) {
  NavigationAction action;
  action.url = url;
  action.userGesture = true;
  return action;
}

// The waits grow from 2 s and stop growing at a minute; every try is the first request again,
// headers and all; no alert and no error page; a commit ends it.
TEST_F(MainViewTest, OwnLoadThatFailsInTransportIsTriedAgainWithGrowingWaits) {
  auto c = load();
  const WebRequest first = web().loads.at(0);
  test::LogCapture log;
  const std::chrono::seconds waits[] = {2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s};
  for (auto wait : waits) {
    size_t before = web().loads.size();
    web().failLoad(false, LoadFailure::Transport);
    queue.advance(wait - 1ms);
    EXPECT_EQ(web().loads.size(), before) << "too early, wait " << wait.count();
    queue.advance(1ms);
    ASSERT_EQ(web().loads.size(), before + 1) << "wait " << wait.count();
    EXPECT_EQ(web().loads.back().url, first.url);
    EXPECT_EQ(web().loads.back().headers, first.headers);
  }
  EXPECT_TRUE(log.contains("mainView::retryLoad - next try in 60 s: " + std::string(kHome)));
  EXPECT_EQ(c->presentedViewController(), nullptr);  // no alert

  // The page commits (and finishes): nothing more is tried, however long.
  size_t loads = web().loads.size();
  web().finishLoad();
  queue.advance(3600s);
  EXPECT_EQ(web().loads.size(), loads);
  // A commit that comes while a try waits ends the wait too.
  c->reTurnWebPage("https://m.corvadin.co.kr/cart");
  web().failLoad(false, LoadFailure::Transport);
  web().commit("https://m.corvadin.co.kr/cart");
  queue.advance(3600s);
  EXPECT_EQ(web().loads.size(), loads + 1);
}

// Each load the container starts has its own waits from 2 s: reloads, push links, the landing
// page after a finished load. A try that is replaced by a newer load of the container's is
// dropped.
TEST_F(MainViewTest, EveryOwnLoadIsTriedAgainFromTheFirstWait) {
  auto c = load("/a/b");
  for (int i = 0; i < 3; ++i) {  // the start page waits 2, 4, 8 s
    web().failLoad(false, LoadFailure::Transport);
    queue.advance(60s);
  }
  EXPECT_EQ(web().loads.size(), 4u);
  struct Case {
    const char* name;
    std::function<void()> start;
    std::string url;
    bool appHeaders;
  };
  const Case cases[] = {
      {"reload", [&] { c->reTurnWebPage("https://m.corvadin.co.kr/cart"); },
       "https://m.corvadin.co.kr/cart", true},
      {"push link", [&] { c->loadWebViewWithKeyValue("https://m.corvadin.co.kr/event?id=7"); },
       "https://m.corvadin.co.kr/event?id=7", true},
      {"named page", [&] { c->loadWebViewWithKeyValue("USER_UPDATE"); },
       "https://m.corvadin.co.kr/estore/kr/ko/mycorva/user/associate/info", true},
      {"landing page after a finished load",
       [&] {
         c->landingPage = "/later";
         web().finishLoad();
       },
       "https://m.corvadin.co.kr/later", false},
  };
  for (const auto& row : cases) {
    row.start();
    size_t before = web().loads.size();
    ASSERT_EQ(web().loads.back().url, row.url) << row.name;
    web().failLoad(false, LoadFailure::Transport);
    queue.advance(1999ms);
    EXPECT_EQ(web().loads.size(), before) << row.name;
    queue.advance(1ms);
    ASSERT_EQ(web().loads.size(), before + 1) << row.name;
    EXPECT_EQ(web().loads.back().url, row.url) << row.name;
    EXPECT_EQ(web().loads.back().headers.size(), row.appHeaders ? 3u : 0u) << row.name;
  }
  // A newer load of the container's replaces a waiting try: only the newer one is tried.
  auto later = [&] {
    return std::count_if(web().loads.begin(), web().loads.end(), [](const WebRequest& r) {
      return r.url == "https://m.corvadin.co.kr/later";
    });
  };
  web().failLoad(false, LoadFailure::Transport);
  auto laterLoads = later();
  c->reTurnWebPage("https://m.corvadin.co.kr/order");
  web().failLoad(false, LoadFailure::Transport);
  queue.advance(2s);
  EXPECT_EQ(web().loads.back().url, "https://m.corvadin.co.kr/order");
  queue.advance(600s);
  EXPECT_EQ(later(), laterLoads);
}

// Not tried again: what does not get better by itself, what failed after its commit, and
// what the container did not start (the page's links and form posts). Control: the same
// failure of the container's own load, in transport, is tried again.
TEST_F(MainViewTest, OnlyTheContainersOwnLoadsFailedInTransportAreTriedAgain) {
  struct Case {
    const char* name;
    std::function<void(mainView&, test::FakeWebView&)> fail;
    bool retried;
  };
  const Case cases[] = {
      {"control: own load, transport",
       [](mainView&, test::FakeWebView& w) { w.failLoad(false, LoadFailure::Transport); }, true},
      {"certificate refused",
       [](mainView&, test::FakeWebView& w) { w.failLoad(false, LoadFailure::Certificate); }, false},
      {"another failure (no such scheme, TLS handshake)",
       [](mainView&, test::FakeWebView& w) { w.failLoad(false, LoadFailure::Other); }, false},
      {"failed after its commit", [](mainView&, test::FakeWebView& w) { w.failLoad(true); }, false},
      {"the page's form post",
       [](mainView& c, test::FakeWebView& w) {
         auto post = pageNavigation("https://m.corvadin.co.kr/estore/kr/ko/order/submit");
         ASSERT_EQ(c.decidePolicyForNavigationAction(post), NavigationPolicy::Allow);
         w.failLoad(false, LoadFailure::Transport);
       },
       false},
      {"the page's link while the own load waits",
       [](mainView& c, test::FakeWebView& w) {
         w.failLoad(false, LoadFailure::Transport);
         c.decidePolicyForNavigationAction(pageNavigation("https://m.corvadin.co.kr/cart"));
         w.failLoad(false, LoadFailure::Transport);
       },
       false},
      {"control: a named frame's navigation does not take over",
       [](mainView& c, test::FakeWebView& w) {
         auto frame = pageNavigation("https://m.corvadin.co.kr/banner");
         frame.mainFrame = false;
         c.decidePolicyForNavigationAction(frame);
         w.failLoad(false, LoadFailure::Transport);
       },
       true},
      {"control: the own load's redirect keeps it the container's",
       [](mainView& c, test::FakeWebView& w) {
         NavigationAction redirect;
         redirect.url = "https://m.corvadin.co.kr/estore/kr/ko/main";
         redirect.appStarted = true;
         c.decidePolicyForNavigationAction(redirect);
         w.failLoad(false, LoadFailure::Transport);
       },
       true},
  };
  for (const auto& row : cases) {
    auto c = load();
    web().commit("https://m.corvadin.co.kr/estore/kr/ko");  // a page is shown
    c->reTurnWebPage(kHome);                                // and the container reloads it
    row.fail(*c, web());
    size_t before = web().loads.size();
    queue.advance(3600s);
    EXPECT_EQ(web().loads.size() > before, row.retried) << row.name;
    if (row.retried) {
      EXPECT_EQ(web().loads.back().url, kHome) << row.name;
    }
  }
}

// The network coming back tries at once, from any point of the wait, and the waits start
// again from 2 s; other changes of the status do not.
TEST_F(MainViewTest, NetworkBackTriesAtOnce) {
  network.status = 0;
  auto c = load();
  for (int i = 0; i < 4; ++i) {  // waits of 2, 4, 8, 16 s
    web().failLoad(false, LoadFailure::Transport);
    queue.advance(30s);
  }
  web().failLoad(false, LoadFailure::Transport);  // the next try is 32 s away
  size_t before = web().loads.size();
  test::LogCapture log;
  network.set(0);  // still none
  EXPECT_EQ(web().loads.size(), before);
  network.set(2);
  ASSERT_EQ(web().loads.size(), before + 1) << "at once";
  EXPECT_EQ(web().loads.back().url, kHome);
  EXPECT_TRUE(log.contains("mainView::retryLoad - trying again (the network is back): "));
  network.set(1);  // another reachable status: no try of its own
  EXPECT_EQ(web().loads.size(), before + 1);
  web().failLoad(false, LoadFailure::Transport);
  queue.advance(2s);
  EXPECT_EQ(web().loads.size(), before + 2) << "the waits start again";
  // The timer's try already went out: the network coming back then adds nothing.
  network.set(0);
  network.set(1);
  EXPECT_EQ(web().loads.size(), before + 2);
  // Nothing waits after a commit.
  web().finishLoad();
  network.set(0);
  network.set(1);
  EXPECT_EQ(web().loads.size(), before + 2);
}

// While the window is in the background no wait runs; the try goes out when it comes back,
// or when the network does.
TEST_F(MainViewTest, TriesWaitForTheWindow) {
  auto c = load();
  NotificationCenter& center = NotificationCenter::defaultCenter();
  center.postNotificationName(kUIApplicationDidEnterBackgroundNotification);
  web().failLoad(false, LoadFailure::Transport);
  queue.advance(3600s);
  EXPECT_EQ(web().loads.size(), 1u);
  center.postNotificationName(kUIApplicationWillEnterForegroundNotification);
  EXPECT_EQ(web().loads.size(), 2u) << "at once when shown";
  web().failLoad(false, LoadFailure::Transport);
  queue.advance(1s);
  center.postNotificationName(kUIApplicationDidEnterBackgroundNotification);  // mid-wait
  queue.advance(3600s);
  EXPECT_EQ(web().loads.size(), 2u);
  network.set(0);
  network.set(1);
  EXPECT_EQ(web().loads.size(), 3u) << "the network back tries even in the background";
  center.postNotificationName(kUIApplicationWillEnterForegroundNotification);
  EXPECT_EQ(web().loads.size(), 3u) << "nothing waited";
}

// A page that never answers is stopped at the page timeout, which counts as a failure in
// transport: the container's own load is tried again.
TEST_F(MainViewTest, TimedOutOwnLoadIsTriedAgain) {
  services.pageTimeout = 5s;
  auto c = load();
  queue.advance(5s);
  EXPECT_EQ(web().stops, 1);
  EXPECT_EQ(web().loads.size(), 1u);
  queue.advance(2s);
  ASSERT_EQ(web().loads.size(), 2u);
  EXPECT_EQ(web().loads.back().url, kHome);
}

TEST_F(MainViewTest, LayoutFileRules) {
  UINib::registerClass("PopupView", [] { return std::make_shared<PopupView>(); });
  UINib::registerClass("RoundedBoarderButton",
                       [] { return std::make_shared<RoundedBoarderButton>(); });
  auto views = UINib::loadFromText(R"({"objects":[
      {"class":"UIView","restorationIdentifier":"other"},
      {"class":"PopupView","restorationIdentifier":"first","frame":[0,0,10,10]},
      {"class":"PopupView","restorationIdentifier":"first","frame":[0,0,20,20]},
      {"class":"RoundedBoarderButton","attributes":{"borderWidth":1}},
      {"class":"RoundedBoarderButton"}]})");
  ASSERT_EQ(views.size(), 5u);
  EXPECT_EQ(views[1]->frame().width, 10);
  // A width set alone keeps the layer's own border colour; the stored colour is not applied.
  EXPECT_EQ(views[3]->borderWidth(), 1);
  EXPECT_EQ(views[3]->borderColor(), Color::black());
  EXPECT_EQ(static_cast<RoundedBoarderButton&>(*views[3]).borderColor(), Color::white());
  // Stored initial values are not applied to the layer.
  EXPECT_EQ(views[4]->borderWidth(), 0);
  EXPECT_EQ(static_cast<RoundedBoarderButton&>(*views[4]).borderWidth(), 2);
  EXPECT_TRUE(UINib::loadFromText("not json").empty());
  EXPECT_TRUE(UINib::loadFromText(R"({"objects":[{"frame":"bad"}]})").empty() ||
              UINib::loadFromText(R"({"objects":[{"frame":"bad"}]})").size() == 1);
}

}  // namespace
}  // namespace corva
