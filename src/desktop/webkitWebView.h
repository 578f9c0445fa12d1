// The web-view port on WebKitGTK 6.
#pragma once
#include <webkit/webkit.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/gref.h"
#include "desktop/net/extraTrust.h"
#include "platform/webView.h"

namespace corva {

class WebKitWebViewAdapter;

// One network session for the app: website data and cookies live in the data folder, the disk
// cache in `cacheDir`.
class WebKitWebViewFactory : public WebViewFactory {
 public:
  // `extraTrust` (may be null): the app's extra certificate authorities; certificates that
  // the app has accepted through them are accepted by the engine from then on.
  // `storeOrigin` ("https://host[:port]") is the origin whose frames may talk to the app;
  // every request for it carries `appHeaders` (in order), no request elsewhere does.
  WebKitWebViewFactory(const std::string& dataDir, const std::string& cacheDir,
                       std::shared_ptr<ExtraTrust> extraTrust, const std::string& storeOrigin,
                       const std::vector<std::pair<std::string, std::string>>& appHeaders);
  ~WebKitWebViewFactory() override;
  // The first call hands out the view that warmUp made, if it did.
  std::unique_ptr<WebView> makeWebView() override;
  // Makes the first view now and starts its web process (with the extension) and the network
  // process, so that both are up by the time the container asks for the view. The view loads nothing, has
  // no delegate and keeps no history until the container has it.
  void warmUp();

 private:
  GRef<WebKitNetworkSession> m_session;
  std::shared_ptr<ExtraTrust> m_extraTrust;
  std::string m_storeHost;
  std::string m_proof;  // what the extension puts before the store page's alert texts
  std::unique_ptr<WebKitWebViewAdapter> m_warm;
};

// A page's certificate failed the system's trust: whether `trust` (may be null) vouches for it
// at the host of `uri`; when it does, `session` accepts it for that host from then on.
bool allowWhenExtraTrusted(WebKitNetworkSession* session, const ExtraTrust* trust, const char* uri,
                           GTlsCertificate* certificate);

// What a main-frame load's failure before commit was, from the engine's error;
// `certificateRefused`: the load's certificate was refused (load-failed-with-tls-errors).
LoadFailure classifyLoadFailure(const GError* error, bool certificateRefused);

class WebKitWebViewAdapter : public WebView, public WebCookieStore {
 public:
  // `proof`: what marks an alert raised by the store's main-frame document ("" for none).
  WebKitWebViewAdapter(WebKitNetworkSession* session, const ExtraTrust* extraTrust,
                       std::string proof);
  ~WebKitWebViewAdapter() override;

  void setDelegate(WebViewDelegate* delegate) override { m_delegate = delegate; }
  void loadRequest(const WebRequest& request) override;
  void stopLoading() override;
  bool canGoBack() const override;
  bool canGoForward() const override;
  void goBack() override;
  void goForward() override;
  void setZoomLevel(double level) override;
  void moveInHistory(int step);
  void evaluateJavaScript(const std::string& script,
                          std::function<void(ScriptResult)> completion) override;
  WebCookieStore& httpCookieStore() override { return *this; }
  std::string URL() const override;
  uint64_t committedDocument() const override { return m_document; }
  void* nativeWidget() const override { return m_view.get(); }
  void setScrollObserver(std::function<void(const ScrollSample&)> observer) override;
  // Starts the view's web process without loading a page.
  void startWebProcess();

  void setCookie(const WebCookie& cookie, std::function<void()> completion) override;
  void getCookies(const std::string& url,
                  std::function<void(std::vector<WebCookie>)> completion) override;

 private:
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                 gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError*, gpointer self);
  static gboolean onTlsErrors(WebKitWebView*, char* uri, GTlsCertificate*, GTlsCertificateFlags,
                              gpointer self);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer self);
  NavigationAction describe(WebKitNavigationAction* action) const;
  // Whether a navigation under decision was started by the app or continues one that was
  // started by the app or by a user's gesture (then the chain goes on).
  bool continuesQualifyingChain(WebKitNavigationAction* action, const std::string& url);

  GRef<WebKitWebView> m_view;
  std::unique_ptr<class WebKitScrollEvents> m_scrollEvents;
  WebKitNetworkSession* m_session;  // owned by the factory, which outlives every view
  const ExtraTrust* m_extraTrust;   // owned by the factory, or null
  WebViewDelegate* m_delegate = nullptr;
  std::optional<WebRequest> m_lastRequest;
  std::string m_proof;
  // The main frame's committed document: what a pending load's address must not stand for.
  std::string m_committedURL;
  bool m_committed = false;
  uint64_t m_document = 0;
  // The address of the app's own load whose decision has not come yet.
  std::string m_appLoad;
  // The main frame's navigation in progress was started by the app or by a gesture: its
  // redirects may hand off too.
  bool m_chainQualifies = false;
  bool m_failed = false;
  // The load in progress had its certificate refused.
  bool m_certificateRefused = false;
  // Lets callbacks that arrive after destruction see that the adapter is gone.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace corva
