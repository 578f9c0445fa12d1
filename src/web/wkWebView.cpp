#include "web/wkWebView.h"

#include "platform/log.h"
#include "web/signInBridge.h"

namespace corva {

namespace {
// The engine hands values over as JSON; a text value is logged as the text itself, so a caught
// error reads as the marker followed by the exception.
std::string textForm(const std::string& json) {
  auto value = nlohmann::json::parse(json, nullptr, false);
  if (value.is_string()) return value.get<std::string>();
  return json;
}
}  // namespace

CORVA_DEFINE_CLASS(WKWebView, UIView, "URL", "navigationDelegate", "UIDelegate", "configuration",
                   "scrollView", "allowsBackForwardNavigationGestures")

WKWebView::WKWebView(Rect frame, std::unique_ptr<WebView> engine)
    : UIView(frame),
      m_engine(std::move(engine)),
      m_scrollView(std::make_shared<UIScrollView>(Rect{0, 0, frame.width, frame.height})) {
  m_engine->setScrollObserver(
      [scroll = std::weak_ptr<UIScrollView>(m_scrollView)](const ScrollSample& sample) {
        if (auto view = scroll.lock())
          view->reportScroll(sample.offsetY, sample.visibleHeight, sample.contentHeight);
      });
}

void WKWebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
  evaluateWrapped(script);
}

bool WKWebView::stringByEvaluatingJavaScriptFromString(const std::string& script,
                                                       const PageGuard& guard) {
  if (guard.origin.empty() || m_engine->committedDocument() != guard.document) return false;
  // location is unforgeable: a page cannot make its origin read as another's.
  evaluateWrapped("if (location.origin !== " + javaScriptStringLiteral(guard.origin) +
                  ") throw 'not the page that asked'; " + script);
  return true;
}

void WKWebView::evaluateWrapped(const std::string& script) {
  std::string wrapped = "try { " + script + " } catch (e) { 'NSERROR_UIWEBVIEW_SCRIPT' + e; }";
  m_engine->evaluateJavaScript(wrapped, [](ScriptResult result) {
    if (result.error) {
      diag("evaluateJavaScript error : %s", result.error->c_str());
    } else {
      diag("evaluateJavaScript ok : %s", result.value ? textForm(*result.value).c_str() : "(null)");
    }
  });
}

nlohmann::json WKWebView::describe() const {
  auto j = UIView::describe();
  j["URL"] = m_engine->URL();
  return j;
}

}  // namespace corva
