/*
 * Runs the web container's controller from view creation to teardown. loadView creates the shared
 * helpers, queues the app cookies, builds the web view, the optional tab bar and the network
 * watch, then loads the start page through reTurnWebPage. viewDidLoad covers the view with a
 * splash image, and a delayed task fades it and shows the one-time permission popup. Each
 * container load goes through pageRequest and loadOwnRequest. The delegate callbacks arm a page
 * timeout when a load starts and disarm it when the load commits, finishes or fails. Queued tasks
 * hold weak references, and the destructor cancels what is still pending.
 */
#include "web/mainView.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "platform/log.h"
#include "platform/url.h"
#include "push/popupView.h"
#include "services/globalInfo.h"
#include "services/globalObject.h"
#include "services/serverConnect.h"
#include "services/services.h"
#include "services/splashCache.h"
#include "ui/notificationCenter.h"
#include "ui/uiApplication.h"
#include "web/containerHost.h"

namespace corva {

CORVA_DEFINE_CLASS(mainView, UIViewController, "info", "webview", "connects", "tabUrl",
                   "landingPage", "splitImageView", "appversion", "deviceToken", "pushRecvYn")

namespace {
// Each cookie made by createCookie expires this long after the service clock's current time.
constexpr auto kCookieLifetime = std::chrono::seconds(2629743);
// How long the splash cover stays up before closeSplashView fades it.
constexpr auto kSplashDelay = std::chrono::milliseconds(3000);

// Read afresh on each call; both the request headers and the cookies use it.
std::string buildVersion() { return Services::current().bundle.string("CFBundleVersion"); }

// A directory or a failing stat both give false, so only a real file counts as a cached splash.
bool fileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

std::vector<std::pair<std::string, std::string>> appHeaders(const std::string& buildVersion) {
  return {{"isAppConnect", "Y"}, {"lastAppVersion", buildVersion}, {"osName", "ios"}};
}

std::string cookieSystemVersion(const std::string& systemVersion) {
  // Leading digits and at most one dot: "17.4.1" reads as 17.4.
  std::string number;
  int dots = 0;
  for (char c : systemVersion) {
    if (c == '.') {
      // The second dot stops the scan before it is appended, so at most one dot reaches strtod.
      if (++dots == 2) break;
    } else if (c < '0' || c > '9') {
      break;
    }
    number += c;
  }
  // Text with no leading digit leaves number empty, so strtod gives 0 and the cookie reads "0".
  // %.15g drops trailing zeros, so "16.0" becomes "16" and "17." becomes "17".
  double value = std::strtod(number.c_str(), nullptr);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", value);
  return buf;
}

mainView::mainView() { diag(">>>>> %s", "mainView::init"); }

// Cancels every queued task and detaches the observers, then clears the engine's delegate pointer
// to this object.
mainView::~mainView() {
  if (m_splashTask) Services::current().queue->cancel(m_splashTask);
  disarmLoadTimeout();
  stopRetrying();
  if (m_reachability) m_reachability->removeObserver(m_reachabilityObserver);
  NotificationCenter::defaultCenter().removeObserver(this);
  if (webview) webview->engine().setDelegate(nullptr);
  diag(">>>>> %s", "mainView::dealloc");
}

void mainView::loadView() {
  UIViewController::loadView();  // the plain root view, white
  info = std::make_shared<globalInfo>();
  connects = std::make_shared<serverConnect>();
  view()->setBackgroundColor(Color::white());
  nlohmann::json body = GlobalObject::apiCommonBodyDeviceInfo();
  std::string version = buildVersion();
  // This only posts the cookie work. When that task runs, it looks for webview and gives up if
  // there is none, so the view must exist by then.
  setCookieForIsAppConnect();
  deviceToken = body.value("regId", "");
  appversion = version;
  // landingPage is used once and is appended to info->domains: domains "D" with landingPage "/p"
  // gives tabUrl "D/p".
  if (landingPage) {
    tabUrl = info->domains + *landingPage;
    landingPage.reset();
  } else {
    std::string home = info->url("home");
    tabUrl = home.empty() ? "(null)" : home;
  }
  is_tabMore = false;
  // mobileWebView ignores its arguments; the frame comes from getTop and getHeight.
  mobileWebView(0, 0, 0);
  if (webview) {
    // Both heights start as the web view's height, which is the screen height minus the bottom
    // safe-area inset.
    WebViewHeightHideTabbar = webview->frame().height;
    WebViewHeightShowTabbar = webview->frame().height;
  }
  if (buildsTabBar()) buildTabBar();
  watchNetworkAndWindow();
  diag("self.tabUrl :%s", tabUrl.c_str());
  setWebviewWithHeaderWithUrl(tabUrl);
  // DF_IS_LOGOUT is reset to "N" here, on appear and on disappear; only completeSiteLogout sets it
  // to "Y".
  setFlag("DF_IS_LOGOUT", "N");
}

void mainView::viewDidLoad() {
  UIViewController::viewDidLoad();
  Rect screen = UIApplication::shared().screenBounds();
  // The cover spans the screen and is added after the web view, so it hides the page while the
  // page loads.
  splitImageView = std::make_shared<UIImageView>(screen);
  splitImageView->autoresizingMask =
      UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  splitImageView->setImage(loadingSplashImage());
  splitImageView->setBackgroundColor(Color::white());
  view()->addSubview(splitImageView);
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // The task clears m_splashTask before closing, so the destructor never cancels a task that has
  // already run. Through the weak reference, the task does nothing once the controller is gone.
  m_splashTask = Services::current().queue->postAfter(kSplashDelay, [weak] {
    if (auto self = std::static_pointer_cast<mainView>(weak.lock())) {
      self->m_splashTask = 0;
      self->closeSplashView();
    }
  });
}

void mainView::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  title = "loading start";
  UserDefaults& settings = *Services::current().userDefaults;
  // An existing value of any kind is overwritten with "Y"; an absent key stays absent.
  if (settings.objectForKey("DF_IS_LOGIN_CHECK")) setFlag("DF_IS_LOGIN_CHECK", "Y");
  setFlag("DF_IS_LOGOUT", "N");
}

void mainView::viewDidDisappear(bool animated) {
  UIViewController::viewDidDisappear(animated);
  setFlag("DF_IS_LOGOUT", "N");
}

// Each flag is written and synchronized at once, so a later read sees it.
void mainView::setFlag(const std::string& key, const std::string& value) {
  UserDefaults& settings = *Services::current().userDefaults;
  settings.setObject(value, key);
  settings.synchronize();
}

// Every container request carries the app headers and the page timeout; reloadPage clears the
// headers for other sites.
WebRequest mainView::pageRequest(const std::string& url) const {
  WebRequest request;
  request.url = url;
  request.headers = appHeaders(buildVersion());
  request.timeout = Services::current().pageTimeout;
  return request;
}

void mainView::reTurnWebPage(const std::string& url) {
  auto parsed = Url::parse(url);
  // An address that does not parse, or a missing web view, is logged and nothing is loaded.
  if (!parsed || !webview) {
    diag(">>>>>> %s - not a loadable address: %s", "mainView::reTurnWebPage", url.c_str());
    return;
  }
  // What is loaded is what was read: the serialised parts, never the raw text.
  loadOwnRequest(pageRequest(parsed->href()));
}

void mainView::schemeReturnWebPage(const std::string& url) {
  diag(">>>>>> %s - url:%s", "mainView::schemeReturnWebPage", url.c_str());
  reTurnWebPage(url);
}

void mainView::setWebviewWithHeaderWithUrl(const std::string& url) { reTurnWebPage(url); }

// Three keys map to URLs from info; any other key is used as the URL itself. For example, "login"
// loads info->url("login"), while a full address passes through unchanged.
void mainView::loadWebViewWithKeyValue(const std::string& key) {
  std::string url = key;
  if (key == "EXCHANGE_MEMBER") {
    url = info->url("exchange_member");
  } else if (key == "USER_UPDATE") {
    url = info->url("user_update");
  } else if (key == "login") {
    url = info->url("login");
  }
  reTurnWebPage(url);
}

// Needs info to be set, which loadView does before calling this. The domain and origin come from
// info, and the expiry is now plus kCookieLifetime.
WebCookie mainView::createCookie(const std::string& name, const std::string& value,
                                 const std::string& path, const std::string& version) const {
  WebCookie cookie;
  cookie.name = name;
  cookie.value = value;
  cookie.domain = info->cookieDomain;
  cookie.originURL = info->url("home");
  cookie.path = path;
  cookie.version = version;
  cookie.expires = Services::current().clock->now() + kCookieLifetime;
  return cookie;
}

void mainView::setCookieForIsAppConnect() {
  std::string version = buildVersion();
  auto cookies = std::make_shared<std::vector<WebCookie>>(std::vector<WebCookie>{
      createCookie("isAppConnect", "Y", "/", "0"),
      createCookie("lastAppVersion", version, "/", "0"),
      createCookie("osName", "ios", "/", "0"),
      createCookie("appleLogin", "Y", "/", "0"),
      createCookie("iOSVersion", cookieSystemVersion(Services::current().device->systemVersion()),
                   "/", "0"),
  });
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // One after another, each once the previous one is in place.
  Services::current().queue->post([weak, cookies] {
    auto self = std::static_pointer_cast<mainView>(weak.lock());
    if (!self || !self->webview) return;
    // The copied shared pointer keeps the web view alive for the whole chain, even if the
    // controller goes away.
    auto store = std::shared_ptr<WKWebView>(self->webview);
    auto next = std::make_shared<std::function<void(size_t)>>();
    *next = [store, cookies, next](size_t i) {
      if (i >= cookies->size()) {
        *next = nullptr;  // ends the chain and its self-reference
        return;
      }
      store->httpCookieStore().setCookie((*cookies)[i], [next, i] {
        // If the chain has already been cleared, a late completion does nothing.
        if (*next) (*next)(i + 1);
      });
    };
    (*next)(0);
  });
}

void mainView::mobileWebView(double, double, double) {
  Services& s = Services::current();
  // Without a web engine no view is made; loadView then skips the heights, and reTurnWebPage logs
  // instead of loading.
  if (!s.webViews) {
    diag(">>>>>> %s - no web engine", "mainView::mobileWebView");
    return;
  }
  Rect screen = UIApplication::shared().screenBounds();
  webview = std::make_shared<WKWebView>(Rect{0, getTop(), screen.width, getHeight()},
                                        s.webViews->makeWebView());
  webview->autoresizingMask = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
  // With this as delegate, the engine's load events reach the didStart, didCommit, didFinish and
  // didFail methods below.
  webview->engine().setDelegate(this);
  applyStoredZoom();
  view()->addSubview(webview);
}

UIImage mainView::loadingSplashImage() const {
  UIImage image;
  // A cached splash is preferred; otherwise the packaged image is chosen by screen height.
  if (std::string cached = splashCachePath(); fileExists(cached)) {
    image.path = cached;
    return image;
  }
  image.path = Services::current().bundle.pathForResource(
      packagedSplashName(UIApplication::shared().screenBounds().height) + ".png");
  return image;
}

void mainView::closeSplashView() {
  if (splitImageView) {
    std::weak_ptr<UIViewController> weak = weak_from_this();
    auto cover = splitImageView;
    UIView::animateWithDuration(
        1.0, [&] { cover->setAlpha(0); },
        [weak, cover](bool finished) {
          // An interrupted fade leaves the cover in place.
          if (!finished) return;
          cover->removeFromSuperview();
          auto self = std::static_pointer_cast<mainView>(weak.lock());
          // The pointer is cleared only if it still holds this cover, so a cover that
          // removeSplashView already dropped is not touched twice.
          if (self && self->splitImageView == cover) self->splitImageView.reset();
        });
  }
  // The permission popup is asked for at once, without waiting for the fade to end.
  loadPermissionView();
}

void mainView::removeSplashView() {
  // Does nothing when the cover is already gone.
  if (!splitImageView) return;
  splitImageView->removeFromSuperview();
  splitImageView.reset();
}

void mainView::loadPermissionView() {
  UserDefaults& settings = *Services::current().userDefaults;
  // The flag is written only after the popup is shown, so it appears at most once.
  if (settings.boolForKey("hasShownPopup")) return;
  auto popup = PopupManager::permissionNotiPopup();
  if (!popup) {
    // Without its layout file there is nothing to show; try again on the next start.
    diag(">>>>>> %s - the notice could not be loaded", "mainView::loadPermissionView");
    return;
  }
  popup->showPopup(*view());
  settings.setObject(true, "hasShownPopup");
  settings.synchronize();
}

double mainView::getTop() const { return 0; }

double mainView::getHeight() const {
  UIApplication& app = UIApplication::shared();
  // For example, a screen height of 844 with an inset of 34 gives a web view height of 810.
  return app.screenBounds().height - app.safeAreaBottomInset;
}

double mainView::getBottomHeight() const { return UIApplication::shared().safeAreaBottomInset; }

void mainView::armLoadTimeout() {
  // Cancels any earlier timer first, so only one timeout is ever pending.
  disarmLoadTimeout();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto timeout = Services::current().pageTimeout;
  m_loadTimeoutTask = Services::current().queue->postAfter(timeout, [weak, timeout] {
    auto self = std::static_pointer_cast<mainView>(weak.lock());
    if (!self) return;
    self->m_loadTimeoutTask = 0;
    std::string url = self->webview ? self->webview->URL() : "";
    diag(">>>>>> %s - no answer in %lld s, load stopped: %s", "mainView::loadTimeout",
         static_cast<long long>(timeout.count()), url.c_str());
    if (self->webview) self->webview->engine().stopLoading();
    // A timeout is reported as a transport failure, so it takes the same retry path as a network
    // error.
    self->didFailProvisionalNavigation(url + ": the request timed out", LoadFailure::Transport);
  });
}

void mainView::disarmLoadTimeout() {
  if (!m_loadTimeoutTask) return;
  Services::current().queue->cancel(m_loadTimeoutTask);
  m_loadTimeoutTask = 0;
}

void mainView::didStartProvisionalNavigation() {
  diag("0. didStartProvisionalNavigation url:%s", webview ? webview->URL().c_str() : "");
  UIApplication::shared().setNetworkActivityIndicatorVisible(true);
  // The engine sets no time limit of its own: every main-frame load gets the page timeout.
  armLoadTimeout();
}

void mainView::didCommitNavigation() {
  // A commit ends both the timeout and the retrying. The sign-in check then runs before the logout
  // check.
  disarmLoadTimeout();
  stopRetrying();
  diag("1. didCommitNavigation url:%s", webview ? webview->URL().c_str() : "");
  signInPageCommitted();
  siteLogoutCommitted();
}

void mainView::didFinishNavigation() {
  disarmLoadTimeout();
  diag("2. didFinishNavigation url:%s", webview ? webview->URL().c_str() : "");
  title = "loading end";
  UIApplication::shared().setNetworkActivityIndicatorVisible(false);
  // A landingPage set after loadView is loaded here, once the page finishes. That request has no
  // app headers but still goes through loadOwnRequest.
  if (landingPage && webview) {
    tabUrl = info->domains + *landingPage;
    landingPage.reset();
    WebRequest plain;
    plain.url = tabUrl;
    plain.timeout = Services::current().pageTimeout;
    loadOwnRequest(plain);
  }
  // Push registration is asked for after every finished load.
  if (auto* host = UIApplication::shared().delegateAs<ContainerHost>()) host->procRegisterPush();
}

void mainView::didFailNavigation(const std::string& error) {
  (void)error;
  disarmLoadTimeout();
  diag("3. didFailNavigation url:%s", webview ? webview->URL().c_str() : "");
  UIApplication::shared().setNetworkActivityIndicatorVisible(false);
}

}  // namespace corva

namespace corva {

// The busy indicator must not stay on and the reason belongs in the log; a load of the
// container's own that failed in transport is tried again.
void mainView::didFailProvisionalNavigation(const std::string& error, LoadFailure failure) {
  disarmLoadTimeout();
  diag(">>>>>> %s - %s", "mainView::didFailProvisionalNavigation", error.c_str());
  UIApplication::shared().setNetworkActivityIndicatorVisible(false);
  // ownLoadFailed gets the failure kind; it decides whether the container's own load is tried
  // again.
  ownLoadFailed(failure);
}

}  // namespace corva
