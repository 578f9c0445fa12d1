// The web engine's process starts while the intro and the gate run; the container adopts the
// view. The warm-up is never seen (no load, no policy decision, no request) and the store's
// first page loads in one attempt, its certificate taken from the gate's own requests.
#include <gtest/gtest.h>

#include <algorithm>

#include "simProcess.h"
#include "support/appProcess.h"

namespace corva {
namespace {

using nlohmann::json;
using test::AppProcess;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(WarmUpTest, WebProcessIsUpBeforeTheContainerAndTheFirstPageLoadsOnce) {
  test::SimProcess sim;
  ASSERT_TRUE(sim.started()) << sim.output();
  // The gate's first answer is held back 3 s: a web process started by the launch is up long
  // before the container exists; one that only the container started would come after it.
  sim.setFault({{"path", "/estore/kr/ko/getSplashVersion"}, {"delayMs", 3000}});
  test::TempDir dir;
  AppProcess app({.binary = CORVAMALL_PATH,
                  .dataDir = dir.path() + "/data",
                  .store = sim.storeUrl(),
                  .trustCert = sim.caFile().string()});
  ASSERT_TRUE(app.start()) << app.log();
  app.waitFor(
      [&](const json&) {
        return app.log().find("2. didFinishNavigation url:") != std::string::npos;
      },
      std::chrono::seconds(60));
  const std::string log = app.log();
  const size_t ready = log.find("corvamall-frame-guard: web process ready");
  const size_t container = log.find(">>>>> mainView::init");
  ASSERT_NE(container, std::string::npos) << log;
  ASSERT_NE(ready, std::string::npos) << log;
  EXPECT_LT(ready, container) << "the web process did not start before the container asked for it";
  EXPECT_EQ(count(log, "corvamall-frame-guard: web process ready"), 1u) << log;

  // The warm-up loaded nothing: every policy decision and load event is the store's page, the
  // first attempt succeeds, and the view kept no blank page.
  const std::string home = sim.storeUrl() + "/estore/kr/ko?uiel=Mobile&isAppConnect=Y";
  const std::string beforeFinish = log.substr(0, log.find("2. didFinishNavigation url:"));
  EXPECT_EQ(count(beforeFinish, "decidePolicyForNavigationAction - url:"), 1u) << log;
  EXPECT_EQ(count(beforeFinish, "0. didStartProvisionalNavigation url:" + home), 1u) << log;
  EXPECT_EQ(count(beforeFinish, "0. didStartProvisionalNavigation url:"), 1u) << log;
  EXPECT_EQ(log.find("didFailProvisionalNavigation"), std::string::npos) << log;
  EXPECT_EQ(log.find("about:blank"), std::string::npos) << log;
  EXPECT_EQ(app.send({{"cmd", "eval"}, {"js", "history.length"}}).value_or(json())["value"], 1)
      << "the warm-up left an entry in the page's history";

  // The store saw the gate's two requests before the one request for its page.
  std::vector<std::string> paths;
  for (auto& r : sim.journal()) paths.push_back(r["path"]);
  auto at = [&](const std::string& p) {
    return std::find(paths.begin(), paths.end(), p) - paths.begin();
  };
  EXPECT_LT(at("/estore/kr/ko/getSplashVersion"), at("/estore/kr/ko"));
  EXPECT_LT(at("/estore/kr/ko/getAppVersion"), at("/estore/kr/ko"));
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/estore/kr/ko"), 1) << "one page request";
  EXPECT_EQ(app.send({{"cmd", "quit"}}).value_or(json())["ok"], true);
  EXPECT_EQ(app.wait(), 0) << app.log();
}

}  // namespace
}  // namespace corva
