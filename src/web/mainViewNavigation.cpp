// The container's navigation delegate: the decision, new windows, and URLs handed to the
// desktop.
#include "platform/log.h"
#include "platform/url.h"
#include "platform/urlLauncher.h"
#include "services/globalInfo.h"
#include "services/globalObject.h"
#include "services/services.h"
#include "ui/uiAlertController.h"
#include "ui/uiApplication.h"
#include "web/containerHost.h"
#include "web/mainView.h"
#include "web/navigationPolicy.h"

namespace corva {

namespace {
// offerCompanionApp opens this first. Only when that fails is the install question shown, and its
// confirm opens kCompanionInstallScheme.
constexpr const char* kCompanionScheme = "corvamallcn://";
constexpr const char* kCompanionInstallScheme = "corvadincn://";
constexpr const char* kInstallQuestion = "중국어 전용 면세점 Application을 \n 설치 하시겠습니까?";
// The platform app store's web pages for apps, unless the package settings name another.
constexpr const char* kAppStorePrefix = "https://apps.corvadin.co.kr/app/";
}  // namespace

// Fields that come from info stay empty without it. The app store prefix is taken from the bundle
// setting, with kAppStorePrefix as the default. decideNavigation makes the decision, this method
// carries out its effect, and the policy is returned unchanged.
NavigationPolicy mainView::decidePolicyForNavigationAction(const NavigationAction& action) {
  const char* fn = "mainView::decidePolicyForNavigationAction";
  diag(">>>>>> %s - url:%s", fn, action.url.c_str());

  Services& s = Services::current();
  NavigationContext context;
  if (info) {
    context.domains = info->domains;
    context.homeURL = info->url("home");
    context.storeHost = info->storeHost();
  }
  context.appStorePrefix = s.bundle.string("CorvaAppStorePagePrefix", kAppStorePrefix);

  const NavigationDecision d = decideNavigation(action, context);

  if (d.test == 8) diag("[shouldStartLoadWithRequest newOpen] : %s", action.url.c_str());
  switch (d.effect) {
    case NavigationEffect::None:
      break;
    case NavigationEffect::OpenOutside:
      openURLWithCompletion(d.openURL, nullptr);
      break;
    case NavigationEffect::RefusedOutside:
      if (d.openURL.empty()) {
        diag(">>>>>> %s - no URL to open outside: %s", fn, action.url.c_str());
      } else {
        diag(">>>>>> %s - refused, not a scheme the app hands on: %s", fn, d.openURL.c_str());
      }
      break;
    case NavigationEffect::RunCommand:
      // The committed document is passed on so that a sign-in answer reaches only the page that
      // asked for it.
      runAppCommand(d.command, action.committedDocument);
      break;
    case NavigationEffect::CommandFromOtherOrigin:
      diag(">>>>>> %s - command %s refused: the committed page is not the store's (%s%s)", fn,
           d.commandHost.c_str(),
           action.committedURL.empty() ? "(null)" : action.committedURL.c_str(),
           action.mainFrame ? "" : ", another frame");
      break;
    case NavigationEffect::BringBackHome:
      reTurnWebPage(context.homeURL);
      break;
    case NavigationEffect::OfferCompanionApp:
      offerCompanionApp();
      break;
    case NavigationEffect::NoGesture:
      diag(">>>>>> %s - refused, no user's gesture started it: %s", fn, action.url.c_str());
      break;
  }
  // Every decision reaches navigationDecided, including refusals and ones that had effects, so the
  // bookkeeping for the container's own loads sees each one.
  navigationDecided(action, d.policy);
  return d.policy;
}

void mainView::siteLogoutCommitted() {
  const std::string page = webview ? webview->URL() : "";
  const std::string storeHost = info ? info->storeHost() : "";
  ContainerHost* app = UIApplication::shared().delegateAs<ContainerHost>();
  // A login still in line sets DF_IS_LOGOUT to "N" before this logout gets its turn.
  std::optional<std::string> isLogout =
      app && app->sessionEffects().pending()
          ? std::optional<std::string>("N")
          : Services::current().userDefaults->stringForKey("DF_IS_LOGOUT");
  if (!completesSiteLogout(page, storeHost, isLogout)) return;
  // Without a container host, the logout completes at once.
  if (!app) return completeSiteLogout();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  app->sessionEffects().post([weak] {
    auto self = std::static_pointer_cast<mainView>(weak.lock());
    UserDefaults& settings = *Services::current().userDefaults;
    // Rechecked when its turn comes: if DF_IS_LOGOUT is already "Y", the logout is not repeated.
    // An absent key reads "(null)" and lets it run.
    if (self && settings.stringForKey("DF_IS_LOGOUT").value_or("(null)") != "Y") {
      self->completeSiteLogout();
    }
  });
}

void mainView::runAppCommand(AppCommand command, uint64_t document) {
  switch (command) {
    case AppCommand::SetUID:
      removeSplashView();
      break;
    case AppCommand::ShowPushSettingView:
      if (auto* host = UIApplication::shared().delegateAs<ContainerHost>()) host->showPushSetting();
      break;
    case AppCommand::LoginAppleID:
      loginAppleID(document);
      break;
    // Unknown commands are ignored.
    case AppCommand::Unknown:
      break;
  }
}

void mainView::completeSiteLogout() {
  GlobalObject::sharedInstance()->setLogOut();
  // Without info the address is empty, so reTurnWebPage logs and loads nothing. The flag is set
  // last, and the queued recheck in siteLogoutCommitted tests it.
  reTurnWebPage(info ? info->url("logout") : "");
  setFlag("DF_IS_LOGOUT", "Y");
}

void mainView::offerCompanionApp() {
  std::weak_ptr<UIViewController> weak = weak_from_this();
  openURLWithCompletion(kCompanionScheme, [weak](bool success) {
    // A successful open needs nothing more; on failure the question is shown only if the
    // controller still exists.
    if (success) return;
    if (auto self = std::static_pointer_cast<mainView>(weak.lock())) self->showInstallQuestion();
  });
}

void mainView::showInstallQuestion() {
  auto alert = UIAlertController::alertControllerWithTitle("", kInstallQuestion);
  // Cancel has no handler and simply closes the alert.
  alert->addAction({"취소", UIAlertActionStyle::Cancel, nullptr});
  std::weak_ptr<UIViewController> weak = weak_from_this();
  alert->addAction({"확인", UIAlertActionStyle::Default, [weak](const UIAlertAction&) {
                      if (auto self = std::static_pointer_cast<mainView>(weak.lock())) {
                        self->openURLWithCompletion(kCompanionInstallScheme, nullptr);
                      }
                    }});
  // If the alert cannot be shown, nothing further happens.
  presentAlert(alert);
}

bool mainView::presentAlert(const std::shared_ptr<UIViewController>& alert) {
  // Over the window's root, or over what it already presents, so it lies on top.
  UIViewController* host = nullptr;
  if (auto* app = UIApplication::shared().delegateAs<ContainerHost>()) {
    host = app->rootViewController();
  }
  if (!host) host = this;
  while (host->presentedViewController()) host = host->presentedViewController();
  host->presentViewController(alert, true);
  // Returns false when no presenter took the alert, so the callers can answer the page themselves.
  return alert->presentingViewController() != nullptr;
}

void mainView::createWebViewWithConfiguration(const NavigationAction& action) {
  const char* fn = "mainView::createWebViewWithConfiguration";
  // No second view: the page's new window opens here, and its navigation is decided as usual.
  if (!webview || action.url.empty()) {
    diag(">>>>>> %s - nothing to load", fn);
    return;
  }
  // Only web pages: a javascript: or data: window loaded in place would run in the store's
  // page, whoever asked for it.
  auto parsed = Url::parse(action.url);
  if (!parsed || (parsed->scheme != "https" && parsed->scheme != "http")) {
    diag(">>>>>> %s - refused, not a web page: %s", fn, action.url.c_str());
    return;
  }
  WebRequest request;
  request.url = parsed->href();
  // Goes straight to the web view rather than through loadOwnRequest, so the request carries no
  // app headers and is not retried.
  webview->loadRequest(request);
}

void mainView::openURLWithCompletion(const std::string& url, std::function<void(bool)> completion) {
  UrlLauncher* launcher = Services::current().launcher;
  auto done = [url, completion = std::move(completion)](bool success) {
    if (!success) diag("Failed to open URL: %s", url.c_str());
    if (completion) completion(success);
  };
  // Without a launcher the failure is logged and the completion runs at once with false.
  if (!launcher) {
    done(false);
    return;
  }
  launcher->openURL(url, std::move(done));
}

}  // namespace corva
