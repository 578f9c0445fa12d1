// The web view as a view of the view layer: it owns the engine's web view and lies in the
// view tree, so overlays and alerts can lie above it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/webView.h"
#include "ui/uiScrollView.h"

namespace corva {

// The one page a script with data is meant for.
struct PageGuard {
  uint64_t document = 0;  // WebView::committedDocument() when the page asked
  std::string origin;     // "https://host[:port]", as the page's location.origin reads
};

class WKWebView : public UIView {
 public:
  CORVA_DECLARE_CLASS(WKWebView)
  WKWebView(Rect frame, std::unique_ptr<WebView> engine);

  WebView& engine() { return *m_engine; }
  void loadRequest(const WebRequest& request) { m_engine->loadRequest(request); }
  bool canGoBack() const { return m_engine->canGoBack(); }
  bool canGoForward() const { return m_engine->canGoForward(); }
  void goBack() { m_engine->goBack(); }
  void goForward() { m_engine->goForward(); }
  std::string URL() const { return m_engine->URL(); }
  WebCookieStore& httpCookieStore() { return m_engine->httpCookieStore(); }
  // Runs a page script inside a try/catch wrapper and returns at once; the outcome is only
  // logged.
  void stringByEvaluatingJavaScriptFromString(const std::string& script);
  // The same for a script that carries data for one page only: it runs only while `guard`'s
  // document is the main frame's committed one, and (checked again in the page, which may
  // change meanwhile) only where the page's origin is `guard.origin`. False when not run.
  bool stringByEvaluatingJavaScriptFromString(const std::string& script, const PageGuard& guard);

  void* nativeWidget() const override { return m_engine->nativeWidget(); }
  nlohmann::json describe() const override;
  // The page's scroll view, fed by the main frame's scroll events; not in the view tree.
  UIScrollView& scrollView() { return *m_scrollView; }

 private:
  void evaluateWrapped(const std::string& script);

  std::unique_ptr<WebView> m_engine;
  std::shared_ptr<UIScrollView> m_scrollView;
};

}  // namespace corva
