/*
 * Fakes a web view and its cookie store so that the test plays the engine. Loads, scripts and
 * cookies are recorded. Navigation callbacks reach the delegate only when the test calls commit(),
 * finishLoad() or failLoad(). Script and cookie completions are posted to the manual queue, so
 * they run only when the test runs the queue. The exception is held cookie answers, which the test
 * releases itself.
 */
#include "support/fakeWebView.h"

namespace corva::test {

void FakeWebView::loadRequest(const WebRequest& request) {
  loads.push_back(request);
  currentURL = request.url;
  // A load only starts a provisional navigation, and nothing commits until the test says so.
  if (delegate) delegate->didStartProvisionalNavigation();
}

void FakeWebView::evaluateJavaScript(const std::string& script,
                                     std::function<void(ScriptResult)> completion) {
  scripts.push_back(script);
  if (completion) {
    // The answer is copied when the task is posted, so a later change to scriptAnswer does not
    // alter completions already queued.
    ScriptResult answer = scriptAnswer.value_or(ScriptResult{std::string("null"), std::nullopt});
    m_queue.post([completion, answer] { completion(answer); });
  }
}

void FakeWebView::setCookie(const WebCookie& cookie, std::function<void()> completion) {
  if (!failCookieStore) cookies.push_back(cookie);
  m_queue.post(std::move(completion));
}

void FakeWebView::getCookies(const std::string&,
                             std::function<void(std::vector<WebCookie>)> completion) {
  if (holdCookieAnswers) {
    heldCookieAnswers.push_back(std::move(completion));
    return;
  }
  // The cookies are read when the task runs, not when asked, so cookies set in between are
  // included.
  m_queue.post([this, completion] { completion(cookies); });
}

void FakeWebView::answerHeldCookieQuestion(size_t index) {
  // at() throws on a bad index. The completion is moved out before the erase and is called
  // directly, not through the queue.
  auto completion = std::move(heldCookieAnswers.at(index));
  heldCookieAnswers.erase(heldCookieAnswers.begin() + static_cast<long>(index));
  completion(cookies);
}

void FakeWebView::commit(const std::string& url) {
  currentURL = url;
  ++document;
  if (delegate) delegate->didCommitNavigation();
}

void FakeWebView::finishLoad() {
  if (!delegate) return;
  // Each commit bumps `document`, which committedDocument() reports. Without a delegate nothing
  // happens at all.
  ++document;
  delegate->didCommitNavigation();
  delegate->didFinishNavigation();
}

void FakeWebView::failLoad(bool afterCommit, LoadFailure failure) {
  if (!delegate) return;
  if (afterCommit) {
    ++document;
    delegate->didCommitNavigation();
    delegate->didFailNavigation("the connection was lost");
  } else {
    delegate->didFailProvisionalNavigation(
        failure == LoadFailure::Transport ? "could not connect" : "could not load", failure);
  }
}

}  // namespace corva::test
