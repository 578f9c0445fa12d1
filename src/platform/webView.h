// The web engine port: one web view with its cookie store, navigation decisions and dialogs.
#pragma once
#include <chrono>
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

// What a navigation is about. `sourceURL` is the address of the page (main frame) that
// started it, when the engine knows it.
struct NavigationAction {
  std::string url;
  bool mainFrame = true;
  std::string sourceURL;
  bool userGesture = false;
};

enum class NavigationPolicy { Allow, Cancel };

// Where a dialog came from: the main frame's address at that moment, and whether the engine
// knows it was raised by a frame of another origin than the main frame's.
struct DialogOrigin {
  std::string mainFrameURL;
  bool fromOtherOriginFrame = false;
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
  virtual void didFailProvisionalNavigation(const std::string& error) { (void)error; }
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

class WebView {
 public:
  virtual ~WebView() = default;
  virtual void setDelegate(WebViewDelegate* delegate) = 0;  // not owned
  // Starts loading; the engine itself sets no time limit (see WebRequest::timeout).
  virtual void loadRequest(const WebRequest& request) = 0;
  // Stops the main frame's load in progress; its failure is not reported as one.
  virtual void stopLoading() = 0;
  // Runs a script in the main frame; `completion` (optional) runs on the main thread.
  virtual void evaluateJavaScript(const std::string& script,
                                  std::function<void(ScriptResult)> completion) = 0;
  virtual WebCookieStore& httpCookieStore() = 0;
  // The address of the main frame's current page ("" before the first load).
  virtual std::string URL() const = 0;
  // The platform widget that draws the page (for the renderer), or nullptr.
  virtual void* nativeWidget() const = 0;
};

// Makes the one web view. Called on the main thread.
class WebViewFactory {
 public:
  virtual ~WebViewFactory() = default;
  virtual std::unique_ptr<WebView> makeWebView() = 0;
};

}  // namespace corva
