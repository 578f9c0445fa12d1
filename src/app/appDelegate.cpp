/*
 * The app's delegate: on launch it seeds user defaults, settles the device identifier, restores or
 * clears the persisted login in the shared data, registers for push and replays any notification
 * or URL the launch carried. URLs from outside are loaded only when they parse to the store's
 * address; before the main view exists the latest one waits in m_pendingURL until createMain. It
 * also builds and shows the main tab bar controller, finds and dismisses modal controllers, and
 * logs out on termination when the login was not to be kept. The constructor makes the instance
 * the UIApplication's delegate, which is how shared() finds it.
 */
#include "app/appDelegate.h"

#include "menus/showHideBar.h"
#include "platform/localTime.h"
#include "platform/log.h"
#include "platform/url.h"
#include "push/pushClient.h"
#include "services/globalInfo.h"
#include "services/globalObject.h"
#include "startup/introViewController.h"
#include "ui/uiApplication.h"
#include "web/mainView.h"

namespace corva {

// These names are what describablePropertyNames reports for an AppDelegate, after any its
// superclasses list.
CORVA_DEFINE_CLASS(AppDelegate, UIResponder, "window", "introViewController", "mainView",
                   "connects", "pmsLink", "pmsTitle")

namespace {
// The search resumes past the inserted text, so a `to` that holds `from` is not rewritten again:
// replaceAll("aa", "a", "ab") gives "abab" and stops.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Fourteen digits in local time, year down to second.
std::string launchTime(std::chrono::system_clock::time_point now) {
  return localTimeText(now, "%Y%m%d%H%M%S");
}

// Absent, or an empty string; a value of any other type counts as set.
bool isEmptyText(const std::optional<Value>& value) {
  return !value || (value->string() && value->string()->empty());
}
}  // namespace

AppDelegate::AppDelegate(Services& services)
    : m_services(services), m_push(std::make_unique<PushCoordinator>(services, *this)) {
  UIApplication::shared().delegate = this;
}

// Clears the delegate only while it is still this one, so a newer delegate stays in place.
AppDelegate::~AppDelegate() {
  if (UIApplication::shared().delegate == this) UIApplication::shared().delegate = nullptr;
}

// Null when no delegate is set or the delegate is of another type.
AppDelegate* AppDelegate::shared() {
  return dynamic_cast<AppDelegate*>(UIApplication::shared().delegate);
}

bool AppDelegate::didFinishLaunchingWithOptions(const LaunchOptions& options) {
  // Must come first: it sets m_userDefaults, which every later step reads.
  userInit();
  if (m_services.push) m_services.push->setDelegate(this);
  if (m_services.notifications) m_services.notifications->setDelegate(this);
  GlobalObject* store = GlobalObject::sharedInstance();

  std::string why;
  // A missing item and an unreadable one differ: only the unreadable case gives no item, and then
  // nothing is written back.
  std::optional<Dict> item = GlobalObject::readKeychainItem(&why);
  std::string udid;
  if (!item) {
    // The stored identifier is there but out of reach: never replace it because of that.
    udid = m_services.device->identifierForVendor();
    diag(">>>>>> %s - the keychain item cannot be read (%s); identifier for this run only: %s",
         "AppDelegate::didFinishLaunchingWithOptions", why.c_str(), udid.c_str());
  } else {
    auto found = item->find("UDID");
    // An entry without "UDID" leaves udid empty, which the next step treats as a first launch.
    if (found != item->end()) udid = found->second.description();
    if (udid.empty()) {
      udid = m_services.device->identifierForVendor();
      // The vendor identifier is kept only if the keychain stores it; otherwise a derived one
      // replaces it when available.
      if (!GlobalObject::setKeychainItem(udid, "UDID")) {
        // Nothing keeps it: one made from this machine and data folder is the same next time.
        auto derived = GlobalObject::derivedDeviceIdentifier();
        if (derived) udid = *derived;
        diag(">>>>>> %s - no keychain keeps the identifier; %s: %s",
             "AppDelegate::didFinishLaunchingWithOptions",
             derived ? "derived from this machine" : "for this run only", udid.c_str());
      }
    }
  }
  Dict& shared = store->getShareData();
  shared["SD_UDID"] = udid;
  shared["SD_MACHINE"] = GlobalObject::getMachine();

  // Automatic login survives a restart: it rests on the persisted flag and user id.
  auto userId = m_userDefaults->stringForKey("UD_USER_ID").value_or("");
  // Both the flag "1" and a non-empty user id are needed; otherwise the id and token are cleared
  // in the shared data and in the persisted defaults.
  bool autoLogin = m_userDefaults->stringForKey("UD_AUTO_LOGIN_FLAG") == "1" && !userId.empty();
  if (autoLogin) {
    shared["SD_USER_ID"] = userId;
    shared["SD_USER_TOKEN"] = m_userDefaults->stringForKey("UD_USER_TOKEN").value_or("");
    shared["SD_LOGIN_STATE"] = "Y";  // so isLogin holds for the restored login
  } else {
    shared["SD_USER_ID"] = "";
    shared["SD_USER_TOKEN"] = "";
    m_userDefaults->setObject("", "UD_USER_ID");
    m_userDefaults->setObject("", "UD_USER_TOKEN");
    m_userDefaults->synchronize();
  }

  fnRgisterRemotePush();
  // (The shared cookie store accepts all cookies: the web view's store is the only one.)
  if (options.remoteNotification && m_services.push) {
    // The launch notification is wrapped under the push client's launch key, with the launch URL
    // beside it, so it takes the same path as a notification opened at launch.
    nlohmann::json launchOptions = {
        {PushClient::kLaunchRemoteNotificationKey, *options.remoteNotification}};
    if (options.url) launchOptions["UIApplicationLaunchOptionsURLKey"] = *options.url;
    m_services.push->receivePush(launchOptions, "didFinish");
  }
  if (options.localNotification) didReceiveLocalNotification(*options.localNotification);
  // Before createMain this only stores the URL as pending.
  if (options.url) handleOpenURL(*options.url);

  // userInit set "Y" unless a previous run left "N", so only the first launch sees "Y" here.
  if (m_userDefaults->stringForKey("UD_FIRST_RUN") == "Y") {
    m_userDefaults->setObject("N", "UD_FIRST_RUN");
  }
  m_userDefaults->synchronize();
  shared["SD_ECACTION"] = "";
  return true;
}

// Seeds only keys that are absent, so persisted values survive; UD_LOG_FLAG is rewritten on every
// launch.
void AppDelegate::userInit() {
  m_userDefaults = m_services.userDefaults.get();
  UserDefaults& d = *m_userDefaults;
  d.setObject(launchTime(m_services.clock->now()), "UD_LOG_FLAG");
  if (d.stringForKey("UD_FIRST_RUN") != "N") d.setObject("Y", "UD_FIRST_RUN");
  // An absent or empty push id is stored as an empty string; any other value stays.
  if (isEmptyText(d.objectForKey("UD_PUSH_ID"))) d.setObject("", "UD_PUSH_ID");
  const std::pair<const char*, const char*> seeds[] = {
      {"UD_AUTO_LOGIN_FLAG", "0"}, {"UD_USER_ID", ""},
      {"UD_USER_TOKEN", ""},       {"UD_INTEGRATION_GUIDE_SHOW_FLAG", "Y"},
      {"UD_IS_GUIDE", "N"},        {"UD_IS_OSD_SVC", "N"},
  };
  for (const auto& [key, value] : seeds) {
    if (!d.objectForKey(key)) d.setObject(value, key);
  }
  d.synchronize();
  GlobalObject::sharedInstance()->getShareData()["SD_REAL_NOW_BANCH_UUID"] = "";
  bAppStartedWithNoti = false;
}

// The answer is always true, whether the URL was loaded, kept or ignored.
bool AppDelegate::openURL(const std::string& url, const Dict& options) {
  (void)options;
  const char* fn = "AppDelegate::openURL";
  auto parsed = Url::parse(url);
  diag(">>>>>> %s - url:%s", fn, url.c_str());
  diag(">>>>>> %s - url recieved: %s", fn, url.c_str());
  diag(">>>>>> %s - query string: %s", fn,
       parsed && parsed->query ? parsed->query->c_str() : "(null)");
  diag(">>>>>> %s - host: %s", fn, parsed ? parsed->host.c_str() : "(null)");
  diag(">>>>>> %s - url path: %s", fn, parsed ? parsed->path.c_str() : "(null)");
  // Without a host there is nothing to check or load.
  if (!parsed || parsed->host.empty()) return true;

  // Only the store's own pages may be opened from outside: the address is read as the engine
  // reads it, and what was read is what gets loaded.
  auto target = Url::parse(replaceAll(url, "corvamall://", "https://"));
  globalInfo info(m_services.bundle, m_services.storeBase);
  if (!target || !info.isStoreUrl(*target)) {
    diag(">>>>>> %s - not the store's address, ignored: %s", fn, url.c_str());
    return true;
  }
  if (mainView) {
    mainView->schemeReturnWebPage(target->href());
  } else {
    // Only one URL waits: a later one replaces it.
    m_pendingURL = target->href();
  }
  return true;
}

bool AppDelegate::handleOpenURL(const std::string& url) { return openURL(url, {}); }

void AppDelegate::createMain() {
  // A second call keeps the existing view and controller.
  if (mainView) return;
  mainView = std::make_shared<corva::mainView>();
  // The consent state is copied once, at creation.
  mainView->pushRecvYn = m_push->m_pushRecvYn;
  m_tabBarController = std::make_shared<UITabBarController>();
  m_tabBarController->setViewControllers({mainView});
  hideTabBarController();
  selectTabBarIndex(0);
  // The pending URL is delivered once, then dropped.
  if (m_pendingURL) {
    mainView->schemeReturnWebPage(*m_pendingURL);
    m_pendingURL.reset();
  }
}

void AppDelegate::showMain() {
  // Does nothing until createMain has built the tab bar controller and a window is set.
  if (window && m_tabBarController) {
    window->setRootViewController(m_tabBarController);
    pushAlertAfterShowMain();
  }
}

void AppDelegate::showIntro() {
  if (window && introViewController) window->setRootViewController(introViewController);
}

// Dereferences m_tabBarController, so it needs createMain to have set it.
void AppDelegate::hideTabBarController() {
  ShowHideBar::setHidden(*m_tabBarController, true);
  m_tabBarController->tabBar()->setHidden(true);
}

// A login that was not to be kept ends with the app: the store's own logout.
void AppDelegate::procUnRegisterPushOnAppWillTerminate() {
  GlobalObject::sharedInstance()->setLogOut();
}

void AppDelegate::openPushLink(const std::string& link) {
  // A link arriving before the main view exists is not kept.
  if (mainView) mainView->loadWebViewWithKeyValue(link);
}

void AppDelegate::deviceTokenArrived(const std::string& token, const std::string& pushRecvYn) {
  if (mainView) mainView->deviceToken = token;
  connectUidIfNeeded(token, pushRecvYn);
}

void AppDelegate::askPageForConsent() {
  if (mainView && mainView->webview) {
    mainView->webview->stringByEvaluatingJavaScriptFromString("javascript:pushConfirmPopupCall()");
  }
}

UIViewController* AppDelegate::rootViewController() {
  return window ? window->rootViewController() : nullptr;
}

void AppDelegate::selectTabBarIndex(long index) {
  // Indices below 1, and the index already selected, change nothing.
  if (index < 1 || !m_tabBarController) return;
  if (index == m_tabBarController->selectedIndex()) return;
  m_tabBarController->setSelectedIndex(index);
}

namespace {
UIViewController* windowRoot(AppDelegate& app) {
  return app.window ? app.window->rootViewController() : nullptr;
}
}  // namespace

// The four cases are tried in the order dismissModal uses, so it dismisses whatever made this
// answer true.
bool AppDelegate::isModal(UIViewController& c) {
  if (c.presentingViewController()) return true;
  if (auto* nav = c.navigationController();
      nav && nav->presentingViewController() &&
      nav->presentingViewController()->presentedViewController() == nav)
    return true;
  if (auto* tab = c.tabBarController();
      tab && dynamic_cast<UITabBarController*>(tab->presentingViewController()))
    return true;
  UIViewController* root = windowRoot(*this);
  return root && root->presentedViewController();
}

void AppDelegate::dismissModal(UIViewController& c) {
  if (auto* presenter = c.presentingViewController()) {
    // The presenter dismisses what it presented; no animation in any case.
    presenter->dismissViewControllerAnimated(false);
    return;
  }
  if (auto* nav = c.navigationController();
      nav && nav->presentingViewController() &&
      nav->presentingViewController()->presentedViewController() == nav) {
    nav->dismissViewControllerAnimated(false);
    return;
  }
  if (auto* tab = c.tabBarController();
      tab && dynamic_cast<UITabBarController*>(tab->presentingViewController())) {
    tab->presentingViewController()->dismissViewControllerAnimated(false);
    return;
  }
  if (UIViewController* root = windowRoot(*this); root && root->presentedViewController()) {
    root->presentedViewController()->dismissViewControllerAnimated(false);
  }
}

std::vector<std::string> AppDelegate::describablePropertyNames(const UIResponder& object) const {
  std::vector<std::string> names;
  // Walks from the object's own class up through each superclass, so subclass names come first.
  for (const ClassDescription* c = &object.classDescription(); c; c = c->super) {
    for (const char* p : c->properties) names.emplace_back(p);
  }
  return names;
}

void AppDelegate::didTabSubMenuViewClickButton(long index) {
  diag("didTabSubMenuViewClickButton : %ld", index);
}

void AppDelegate::startBackground() {
  // A desktop process keeps running in the background; the task id only marks the request.
  m_bgTask = m_bgTask + 1;
}

void AppDelegate::applicationWillEnterForeground() { endBackground(); }

void AppDelegate::applicationWillTerminate() {
  // An automatic login is kept across the restart; any other login ends with the app.
  if (GlobalObject::isLogin() && !GlobalObject::isAutoLogin()) {
    procUnRegisterPushOnAppWillTerminate();
  }
}

}  // namespace corva
