// The container's own loads come back by themselves: a load that the container started and
// that failed in transport before its commit is tried again, with a growing wait while the
// window is shown, and at once when the network comes back. No alert, no error page.
#include <algorithm>
#include <utility>

#include "platform/log.h"
#include "services/services.h"
#include "ui/notificationCenter.h"
#include "ui/uiApplication.h"
#include "web/mainView.h"

namespace corva {

namespace {
constexpr std::chrono::milliseconds kFirstRetryDelay = std::chrono::seconds(2);
constexpr std::chrono::milliseconds kLongestRetryDelay = std::chrono::seconds(60);
}  // namespace

void mainView::loadOwnRequest(const WebRequest& request) {
  if (!webview) return;
  stopRetrying();
  m_ownLoad = request;
  webview->loadRequest(request);
}

void mainView::navigationDecided(const NavigationAction& action, NavigationPolicy policy) {
  // Another navigation of the main frame (a page's link or form, or what the engine cannot
  // tell from it) takes over: the container's load is no longer what is in progress.
  if (policy == NavigationPolicy::Allow && action.mainFrame && !action.appStarted) stopRetrying();
}

void mainView::ownLoadFailed(LoadFailure failure) {
  if (!m_ownLoad) return;
  if (failure != LoadFailure::Transport) {
    // A refused certificate or a page the engine will not load does not get better by itself.
    stopRetrying();
    return;
  }
  scheduleRetry();
}

void mainView::scheduleRetry() {
  watchNetworkAndWindow();
  if (m_retryTask) Services::current().queue->cancel(m_retryTask);
  m_retryTask = 0;
  m_retryWaiting = true;
  if (!m_windowShown) {
    diag(">>>>>> %s - waits for the window: %s", "mainView::retryLoad", m_ownLoad->url.c_str());
    return;
  }
  auto delay = m_retryDelay.count() ? m_retryDelay : kFirstRetryDelay;
  m_retryDelay = std::min(delay * 2, kLongestRetryDelay);
  diag(">>>>>> %s - next try in %lld s: %s", "mainView::retryLoad",
       static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(delay).count()),
       m_ownLoad->url.c_str());
  std::weak_ptr<UIViewController> weak = weak_from_this();
  m_retryTask = Services::current().queue->postAfter(delay, [weak] {
    if (auto self = std::static_pointer_cast<mainView>(weak.lock())) {
      self->m_retryTask = 0;
      self->retryNow("its wait is over");
    }
  });
}

void mainView::retryNow(const char* why) {
  if (!m_retryWaiting || !m_ownLoad || !webview) return;
  if (m_retryTask) Services::current().queue->cancel(m_retryTask);
  m_retryTask = 0;
  m_retryWaiting = false;
  diag(">>>>>> %s - trying again (%s): %s", "mainView::retryLoad", why, m_ownLoad->url.c_str());
  webview->loadRequest(*m_ownLoad);
}

void mainView::stopRetrying() {
  if (m_retryTask) Services::current().queue->cancel(m_retryTask);
  m_retryTask = 0;
  m_retryWaiting = false;
  m_retryDelay = std::chrono::milliseconds(0);
  m_ownLoad.reset();
}

void mainView::setWindowShown(bool shown) {
  if (shown == m_windowShown) return;
  m_windowShown = shown;
  if (!shown) {
    // The wait stops with the window; the failed load stays waiting for its next try.
    if (m_retryTask) Services::current().queue->cancel(m_retryTask);
    m_retryTask = 0;
    return;
  }
  retryNow("the window is shown again");
}

void mainView::watchNetworkAndWindow() {
  if (m_reachabilityObserver) return;
  Services& s = Services::current();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto self = std::static_pointer_cast<mainView>(weak.lock());
  if (!self) return;  // not owned by anyone: nothing to watch for
  if (s.reachability) {
    m_reachability = s.reachability;
    m_networkStatus = m_reachability->currentStatus();
    m_reachabilityObserver = m_reachability->addObserver([weak](int status) {
      if (auto view = std::static_pointer_cast<mainView>(weak.lock()))
        view->networkStatusChanged(status);
    });
  }
  NotificationCenter& center = NotificationCenter::defaultCenter();
  center.addObserver(self, kUIApplicationDidEnterBackgroundNotification,
                     [weak](const Notification&) {
                       if (auto view = std::static_pointer_cast<mainView>(weak.lock()))
                         view->setWindowShown(false);
                     });
  center.addObserver(self, kUIApplicationWillEnterForegroundNotification,
                     [weak](const Notification&) {
                       if (auto view = std::static_pointer_cast<mainView>(weak.lock()))
                         view->setWindowShown(true);
                     });
}

void mainView::networkStatusChanged(int status) {
  int before = std::exchange(m_networkStatus, status);
  diag(">>>>>> %s - status %d", "mainView::networkStatusChanged", status);
  if (before != 0 || status == 0) return;
  // Back from no network: the wait is not worth keeping, nor its growth.
  m_retryDelay = std::chrono::milliseconds(0);
  retryNow("the network is back");
}

}  // namespace corva
