// What the keyboard does to the page: reload, moves through its history, zoom.
#include <algorithm>
#include <array>
#include <cmath>

#include "platform/log.h"
#include "platform/url.h"
#include "platform/userDefaults.h"
#include "services/globalInfo.h"
#include "services/services.h"
#include "web/mainView.h"

namespace corva {

namespace {
// A browser's zoom steps.
constexpr std::array<double, 13> kZoomSteps = {0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25,
                                               1.5, 1.75, 2.0, 2.5, 3.0, 4.0};

double storedZoom() {
  auto stored = Services::current().userDefaults->objectForKey(mainView::kPageZoomKey);
  const double* level = stored ? stored->real() : nullptr;
  // Absent, of another kind or outside the steps: the page's own size.
  if (!level || !(*level >= kZoomSteps.front() && *level <= kZoomSteps.back())) return 1.0;
  return *level;
}
}  // namespace

void mainView::reloadPage() {
  if (!webview) return;
  const std::string current = webview->URL();
  const std::string url = current.empty() ? tabUrl : current;
  diag(">>>>>> %s - %s", "mainView::reloadPage", url.c_str());
  // The container's own load, tried again if the network fails; the app headers go to the
  // store alone, so another site's page is loaded again without them.
  if (info && info->isStoreUrl(url)) {
    reTurnWebPage(url);
    return;
  }
  auto parsed = Url::parse(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
    diag(">>>>>> %s - not a web page: %s", "mainView::reloadPage", url.c_str());
    return;
  }
  WebRequest request = pageRequest(parsed->href());
  request.headers.clear();
  loadOwnRequest(request);
}

bool mainView::goBackInHistory() {
  // The history starts at the container's first page: nothing lies before it.
  if (!webview || !webview->canGoBack()) return false;
  webview->goBack();
  return true;
}

bool mainView::goForwardInHistory() {
  if (!webview || !webview->canGoForward()) return false;
  webview->goForward();
  return true;
}

double mainView::zoomPage(int direction) {
  double level = storedZoom();
  if (direction == 0) {
    level = 1.0;
  } else {
    // The next step past the current level, in the asked direction.
    auto next = std::find_if(kZoomSteps.begin(), kZoomSteps.end(),
                             [level](double step) { return step > level + 1e-6; });
    auto previous = std::find_if(kZoomSteps.rbegin(), kZoomSteps.rend(),
                                 [level](double step) { return step < level - 1e-6; });
    if (direction > 0 && next != kZoomSteps.end()) level = *next;
    if (direction < 0 && previous != kZoomSteps.rend()) level = *previous;
  }
  auto& settings = *Services::current().userDefaults;
  settings.setObject(level, kPageZoomKey);
  settings.synchronize();
  applyStoredZoom();
  return level;
}

void mainView::applyStoredZoom() {
  if (webview) webview->engine().setZoomLevel(storedZoom());
}

}  // namespace corva
