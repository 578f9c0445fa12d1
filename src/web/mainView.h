// The web container: the store's mobile site in the one web view, joined to the app by
// headers, cookies, a splash cover and the reload operations.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/signIn.h"
#include "menus/tabMenuButton.h"
#include "platform/webView.h"
#include "ui/uiScrollView.h"
#include "ui/uiViewController.h"
#include "web/wkWebView.h"

namespace corva {

class globalInfo;
class serverConnect;
class Reachability;
enum class AppCommand;

// The app headers, in the order they are sent: the container's own loads carry them, and the
// web process adds them to every other request for the store's origin.
std::vector<std::pair<std::string, std::string>> appHeaders(const std::string& buildVersion);

class mainView : public UIViewController, public WebViewDelegate, public UIScrollViewDelegate {
 public:
  CORVA_DECLARE_CLASS(mainView)
  mainView();
  ~mainView() override;

  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewWillTransitionToSize(Size size) override;

  void reTurnWebPage(const std::string& url);
  void schemeReturnWebPage(const std::string& url);
  void loadWebViewWithKeyValue(const std::string& key);
  void setWebviewWithHeaderWithUrl(const std::string& url);
  void setCookieForIsAppConnect();
  WebCookie createCookie(const std::string& name, const std::string& value, const std::string& path,
                         const std::string& version) const;
  void mobileWebView(double w, double h, double y);
  UIImage loadingSplashImage() const;
  // Registers the device with the store through `connects`; nothing in the app runs it.
  void appPromotionRun();
  void closeSplashView();
  // Takes the splash cover down at once (the setUID command).
  void removeSplashView();
  void loadPermissionView();
  double getTop() const;
  double getHeight() const;
  double getBottomHeight() const;

  // The keyboard's page commands (mainViewKeys.cpp). Reload is the container's own load of
  // the current page; the moves return false where the history ends; zoom steps in (+1),
  // out (-1) or back to the page's size (0), kept in the settings, and answers the level.
  void reloadPage();
  bool goBackInHistory();
  bool goForwardInHistory();
  double zoomPage(int direction);
  void applyStoredZoom();
  static constexpr const char* kPageZoomKey = "pageZoom";

  // WebViewDelegate: the load-progress events.
  void didStartProvisionalNavigation() override;
  void didCommitNavigation() override;
  void didFinishNavigation() override;
  void didFailNavigation(const std::string& error) override;
  void didFailProvisionalNavigation(const std::string& error, LoadFailure failure) override;

  // Whether the window is on screen: a failed load of the container's own waits for it to
  // come back before its next try (mainViewRetry.cpp).
  void setWindowShown(bool shown);

  // WebViewDelegate: navigation policy and new windows (mainViewNavigation.cpp).
  NavigationPolicy decidePolicyForNavigationAction(const NavigationAction& action) override;
  void createWebViewWithConfiguration(const NavigationAction& action) override;
  // Hands `url` to the desktop; logs a failure, then calls `completion` (may be empty).
  void openURLWithCompletion(const std::string& url, std::function<void(bool)> completion);

  // WebViewDelegate: the page's script dialogs (mainViewDialogs.cpp).
  void runJavaScriptAlertPanelWithMessage(const std::string& message, const DialogOrigin& origin,
                                          std::function<void()> completion) override;
  void runJavaScriptConfirmPanelWithMessage(const std::string& message, const DialogOrigin& origin,
                                            std::function<void(bool)> completion) override;
  void runJavaScriptTextInputPanelWithPrompt(
      const std::string& prompt, const std::string& defaultText, const DialogOrigin& origin,
      std::function<void(std::optional<std::string>)> completion) override;

  // The platform sign-in bridge (mainViewSignIn.cpp). `document` is the main frame's committed
  // document that asked: the answer goes to it alone, while it is still committed.
  void loginAppleID(uint64_t document);
  void* presentationAnchorForAuthorizationController() const;
  void didCompleteWithAuthorization(const SignInCredential& credential, uint64_t document);
  void didCompleteWithError(const SignInError& error, uint64_t document);

  std::shared_ptr<globalInfo> info;
  std::shared_ptr<WKWebView> webview;
  std::shared_ptr<serverConnect> connects;
  std::string tabUrl;
  std::optional<std::string> landingPage;
  std::shared_ptr<UIImageView> splitImageView;
  std::string appversion;
  std::string deviceToken;
  std::string pushRecvYn;
  std::string title;
  bool is_tabMore = false;
  double WebViewHeightHideTabbar = 0;
  double WebViewHeightShowTabbar = 0;

  // The native tab bar (mainViewTabBar.cpp): built only when asked for.
  void createControl();
  void setTabView();
  void tabClick(UIButton& button);
  void tabHighlighting(int n);
  void tabClickMoreView();
  void tabClickMoreViewShow();
  void showTabbar();
  void hideTabbar();
  void scrollViewWillBeginDecelerating(UIScrollView& scrollView) override;
  void scrollViewDidScroll(UIScrollView& scrollView) override;
  void scrollViewDidEndDecelerating(UIScrollView& scrollView) override;
  bool isBottomWithScrollView(UIScrollView& scrollView) const;
  // Builds the bar for this screen (with a bottom inset the safe-area bar, else the compact
  // one) and attaches the scroll rule to the web view's scroll view.
  void buildTabBar();
  // Whether containers build their tab bar when their view loads (--tab-bar).
  static void setBuildsTabBar(bool builds);
  static bool buildsTabBar();

  std::shared_ptr<UIView> tabBarView;
  std::array<std::shared_ptr<TabMenuButton>, 5> m_btnMenu;
  std::array<std::shared_ptr<UILabel>, 5> m_labelBadge;
  Rect m_rectMenu;
  int32_t myLastClickTabId = -1;
  std::shared_ptr<UIView> tabBarMoreView;
  int32_t myPositionY = 0;
  Rect viewFrame;

 private:
  WebRequest pageRequest(const std::string& url) const;
  void setFlag(const std::string& key, const std::string& value);
  void runAppCommand(AppCommand command, uint64_t document);
  // The main frame committed a page: completes the site's logout when it is the store's
  // logout page.
  void siteLogoutCommitted();
  // The main frame committed a page: a sign-in asked for by another document is dropped.
  void signInPageCommitted();
  // Runs a sign-in answer in `document`, if it is still the committed store page.
  void answerSignIn(const std::string& script, uint64_t document);
  void completeSiteLogout();
  void offerCompanionApp();
  void showInstallQuestion();
  // Presents `alert` over whatever the window shows; false when it could not be shown.
  bool presentAlert(const std::shared_ptr<UIViewController>& alert);
  // Stops a page load that has not answered within the page timeout, and fails it.
  void armLoadTimeout();
  void disarmLoadTimeout();
  // Retrying the container's own loads (mainViewRetry.cpp). A load that the container
  // started (start page, reloads, push links: all GET) and that failed in transport before
  // its commit is tried again, after a growing wait while the window is shown and at once when
  // the network comes back, until a load commits.
  void loadOwnRequest(const WebRequest& request);
  void navigationDecided(const NavigationAction& action, NavigationPolicy policy);
  void ownLoadFailed(LoadFailure failure);
  void scheduleRetry();
  void retryNow(const char* why);
  void stopRetrying();
  void watchNetworkAndWindow();
  void networkStatusChanged(int status);
  std::optional<WebRequest> m_ownLoad;  // the container's load in progress, until a commit
  bool m_retryWaiting = false;          // m_ownLoad failed and waits for its next try
  std::chrono::milliseconds m_retryDelay{0};
  unsigned long long m_retryTask = 0;
  bool m_windowShown = true;
  Reachability* m_reachability = nullptr;
  unsigned long long m_reachabilityObserver = 0;
  int m_networkStatus = -1;
  // The splash delay, cancelled if the container goes away first.
  unsigned long long m_splashTask = 0;
  unsigned long long m_loadTimeoutTask = 0;
  // The document whose sign-in sheet is open.
  std::optional<uint64_t> m_signInDocument;
};

// The system version as the iOSVersion cookie carries it: leading digits up to the second
// dot, as a decimal number in shortest form ("17.4.1" → "17.4", "16.0" → "16").
std::string cookieSystemVersion(const std::string& systemVersion);

}  // namespace corva
