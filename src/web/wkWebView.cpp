#include "web/wkWebView.h"

#include "platform/log.h"

namespace corva {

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
  std::string wrapped = "try { " + script + " } catch (e) { 'NSERROR_UIWEBVIEW_SCRIPT' + e; }";
  m_engine->evaluateJavaScript(wrapped, [](ScriptResult result) {
    if (result.error) {
      diag("evaluateJavaScript error : %s", result.error->c_str());
    } else {
      diag("evaluateJavaScript ok : %s", result.value ? result.value->c_str() : "(null)");
    }
  });
}

nlohmann::json WKWebView::describe() const {
  auto j = UIView::describe();
  j["URL"] = m_engine->URL();
  return j;
}

}  // namespace corva
