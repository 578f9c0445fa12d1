// The web engine port: one web view with its cookie store, navigation decisions and dialogs.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corva {

struct WebRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // appended in order
  // Enforced by the container: a page that has not answered by then is stopped and failed.
  std::chrono::seconds timeout{60};
};

struct WebCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path = "/";
  std::string originURL;
  std::string version = "0";
  std::optional<std::chrono::system_clock::time_point> expires;  // absent: session cookie
  bool secure = false;
  bool httpOnly = false;
};

// What a navigation is about. `mainFrame` is false when the engine marks it as another
// frame's (a named target); an unnamed subframe's navigation still reads as the main frame's.
// `committedURL` is the address of the main frame's committed document ("" before the first
// commit), never the address of a load that is still pending; `committedDocument` names that
// document (see WebView::committedDocument). `userGesture`: the engine says a user's gesture
// started it. `appStarted`: the app's own load (WebView::loadRequest), or a redirect that
// continues a navigation started by the app or by a gesture.
struct NavigationAction {
  std::string url;
  bool mainFrame = true;
  std::string committedURL;
  bool userGesture = false;
  bool appStarted = false;
  uint64_t committedDocument = 0;
};

enum class NavigationPolicy { Allow, Cancel };

// Why a main-frame load failed before it was committed. (A load that was cancelled, by the app
// or by another navigation, is no failure and is not reported.)
enum class LoadFailure {
  // Nothing answered, or the connection broke before the answer: no network, a name that did
  // not resolve, refused, reset, timed out.
  Transport,
  // The server's certificate was refused.
  Certificate,
  // Anything else: a failed TLS handshake, a scheme or address the engine will not load, ...
  Other,
};

// Where a dialog came from: the address of the main frame's committed document, and whether
// the web process proved that the main frame's document raised it while its origin was the
// store's. Without that proof nothing tells who raised it.
struct DialogOrigin {
  std::string mainFrameURL;
  bool fromStorePage = false;
};

// Navigation and UI delegate of a web view. Every call comes on the main thread.
class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;
  virtual void didStartProvisionalNavigation() {}
  virtual void didCommitNavigation() {}
  virtual void didFinishNavigation() {}
  // A load that failed after it was committed.
  virtual void didFailNavigation(const std::string& error) { (void)error; }
  // A load that failed before it was committed.
  virtual void didFailProvisionalNavigation(const std::string& error, LoadFailure failure) {
    (void)error;
    (void)failure;
  }
  // Decided synchronously; frames that the delegate does not decide are allowed.
  virtual NavigationPolicy decidePolicyForNavigationAction(const NavigationAction& action) {
    (void)action;
    return NavigationPolicy::Allow;
  }
  // The page asked for a new window; no second view is ever made.
  virtual void createWebViewWithConfiguration(const NavigationAction& action) { (void)action; }
  // Each completion must run exactly once, maybe later.
  virtual void runJavaScriptAlertPanelWithMessage(const std::string& message,
                                                  const DialogOrigin& origin,
                                                  std::function<void()> completion) {
    (void)message;
    (void)origin;
    completion();
  }
  virtual void runJavaScriptConfirmPanelWithMessage(const std::string& message,
                                                    const DialogOrigin& origin,
                                                    std::function<void(bool)> completion) {
    (void)message;
    (void)origin;
    completion(false);
  }
  virtual void runJavaScriptTextInputPanelWithPrompt(
      const std::string& prompt, const std::string& defaultText, const DialogOrigin& origin,
      std::function<void(std::optional<std::string>)> completion) {
    (void)prompt;
    (void)defaultText;
    (void)origin;
    completion(std::nullopt);
  }
};

// The web view's own cookie store. Completions run on the main thread.
class WebCookieStore {
 public:
  virtual ~WebCookieStore() = default;
  // Stores one cookie; `completion` runs when it is in place (or the store gave up).
  virtual void setCookie(const WebCookie& cookie, std::function<void()> completion) = 0;
  // The cookies the store would send to `url`.
  virtual void getCookies(const std::string& url,
                          std::function<void(std::vector<WebCookie>)> completion) = 0;
};

struct ScriptResult {
  std::optional<std::string> value;  // JSON text of the result when it has one
  std::optional<std::string> error;
};

// The main frame's scroll position: vertical offset, visible height and content height.
struct ScrollSample {
  double offsetY = 0;
  double visibleHeight = 0;
  double contentHeight = 0;
};

class WebView {
 public:
  virtual ~WebView() = default;
  virtual void setDelegate(WebViewDelegate* delegate) = 0;  // not owned
  // Starts loading; the engine itself sets no time limit (see WebRequest::timeout).
  virtual void loadRequest(const WebRequest& request) = 0;
  // Stops the main frame's load in progress; its failure is not reported as one.
  virtual void stopLoading() = 0;
  // The main frame's history: whether there is a page before (after) the current one, and
  // the move to it (a navigation of the person's own, as a loadRequest is).
  virtual bool canGoBack() const = 0;
  virtual bool canGoForward() const = 0;
  virtual void goBack() = 0;
  virtual void goForward() = 0;
  // The page's zoom, 1 for its own size.
  virtual void setZoomLevel(double level) = 0;
  // Runs a script in the main frame; `completion` (optional) runs on the main thread.
  virtual void evaluateJavaScript(const std::string& script,
                                  std::function<void(ScriptResult)> completion) = 0;
  virtual WebCookieStore& httpCookieStore() = 0;
  // The address of the main frame's current page ("" before the first load).
  virtual std::string URL() const = 0;
  // Names the main frame's committed document: 0 before the first commit, a new number at
  // every commit (a reload of the same address is a new document).
  virtual uint64_t committedDocument() const = 0;
  // The platform widget that draws the page (for the renderer), or nullptr.
  virtual void* nativeWidget() const = 0;
  // Receives the main frame's scroll events on the main thread; engines without them never
  // call it.
  virtual void setScrollObserver(std::function<void(const ScrollSample&)> observer) {
    (void)observer;
  }
};

// Makes the one web view. Called on the main thread.
class WebViewFactory {
 public:
  virtual ~WebViewFactory() = default;
  virtual std::unique_ptr<WebView> makeWebView() = 0;
};

}  // namespace corva
