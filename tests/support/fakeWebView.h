// A web view that records what it is asked and lets the test play the engine's part.
#pragma once
#include <memory>
#include <vector>

#include "platform/mainQueue.h"
#include "platform/webView.h"

namespace corva::test {

class FakeWebView : public WebView, public WebCookieStore {
 public:
  explicit FakeWebView(MainQueue& queue) : m_queue(queue) {}
  void setDelegate(WebViewDelegate* d) override { delegate = d; }
  void loadRequest(const WebRequest& request) override;
  void stopLoading() override { ++stops; }
  bool canGoBack() const override { return backAllowed; }
  bool canGoForward() const override { return forwardAllowed; }
  void goBack() override { ++backs; }
  void goForward() override { ++forwards; }
  void setZoomLevel(double level) override { zoomLevel = level; }
  void evaluateJavaScript(const std::string& script,
                          std::function<void(ScriptResult)> completion) override;
  WebCookieStore& httpCookieStore() override { return *this; }
  std::string URL() const override { return currentURL; }
  uint64_t committedDocument() const override { return document; }
  void* nativeWidget() const override { return nullptr; }

  // Completions come later, on the queue, as the engine's do.
  void setCookie(const WebCookie& cookie, std::function<void()> completion) override;
  void getCookies(const std::string& url,
                  std::function<void(std::vector<WebCookie>)> completion) override;

  // The engine's side: the last requested load commits and finishes (or fails).
  void finishLoad();
  // The main frame commits a new document at `url` (as a page's own navigation would).
  void commit(const std::string& url);
  // Before commit the failure is `failure` (by default one the container never retries).
  void failLoad(bool afterCommit, LoadFailure failure = LoadFailure::Other);

  WebViewDelegate* delegate = nullptr;
  std::vector<WebRequest> loads;
  std::vector<std::string> scripts;
  std::vector<WebCookie> cookies;  // in the order they were stored
  std::string currentURL;
  uint64_t document = 0;
  bool failCookieStore = false;  // the store answers without storing
  // Cookie questions wait until the test answers them, in any order it likes.
  bool holdCookieAnswers = false;
  std::vector<std::function<void(std::vector<WebCookie>)>> heldCookieAnswers;
  void answerHeldCookieQuestion(size_t index);
  int stops = 0;
  bool backAllowed = false, forwardAllowed = false;  // what the engine's history answers
  int backs = 0, forwards = 0;
  double zoomLevel = 1;
  std::optional<ScriptResult> scriptAnswer;  // what scripts evaluate to (default: null)

 private:
  MainQueue& m_queue;
};

// Hands out FakeWebViews and keeps a pointer to the last one.
class FakeWebViewFactory : public WebViewFactory {
 public:
  explicit FakeWebViewFactory(MainQueue& queue) : m_queue(queue) {}
  std::unique_ptr<WebView> makeWebView() override {
    auto view = std::make_unique<FakeWebView>(m_queue);
    last = view.get();
    return view;
  }
  FakeWebView* last = nullptr;

 private:
  MainQueue& m_queue;
};

}  // namespace corva::test
