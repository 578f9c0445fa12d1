// The web engine warms up while the intro runs: the container adopts a view whose web process
// is already up, and the warm-up itself is never seen by the container or the store.
#include <gtest/gtest.h>

#include <algorithm>

#include "simProcess.h"
#include "support/appProcess.h"

namespace corva {
namespace {

using nlohmann::json;
using test::AppProcess;

size_t lineAt(const std::string& log, const std::string& text) { return log.find(text); }

TEST(PrewarmTest, WebProcessIsUpBeforeTheContainerAndTheWarmUpStaysUnseen) {
  test::SimProcess sim;
  ASSERT_TRUE(sim.started()) << sim.output();
  test::TempDir dir;
  AppProcess app({.binary = CORVAMALL_PATH,
                  .dataDir = dir.path() + "/data",
                  .store = sim.storeUrl(),
                  .trustCert = sim.caFile().string(),
                  .extraArgs = {"--record-launches"}});
  ASSERT_TRUE(app.start()) << app.log();
  app.waitFor(
      [&](const json&) {
        return app.log().find("2. didFinishNavigation url:") != std::string::npos;
      },
      std::chrono::seconds(60));
  const std::string log = app.log();
  const size_t ready = lineAt(log, "corvamall-frame-guard: web process ready");
  const size_t container = lineAt(log, ">>>>> mainView::init");
  ASSERT_NE(container, std::string::npos) << log;
  ASSERT_NE(ready, std::string::npos) << log;
  EXPECT_LT(ready, container) << "the web process started before the container asked for it";

  // The container's first load, decision and finish are its own page's, never about:blank.
  EXPECT_EQ(log.find("about:blank"), std::string::npos) << log;
  const size_t start = lineAt(log, "0. didStartProvisionalNavigation url:");
  ASSERT_NE(start, std::string::npos) << log;
  EXPECT_NE(log.substr(start, 200).find(sim.storeUrl() + "/estore/kr/ko"), std::string::npos)
      << log.substr(start, 200);
  const size_t finish = lineAt(log, "2. didFinishNavigation url:");
  EXPECT_NE(log.substr(finish, 200).find(sim.storeUrl() + "/estore/kr/ko"), std::string::npos)
      << log.substr(finish, 200);

  // The store saw the gate's two requests before any request for its page.
  std::vector<std::string> paths;
  for (auto& r : sim.journal()) paths.push_back(r["path"]);
  auto at = [&](const std::string& p) {
    return std::find(paths.begin(), paths.end(), p) - paths.begin();
  };
  EXPECT_LT(at("/estore/kr/ko/getSplashVersion"), at("/estore/kr/ko"));
  EXPECT_LT(at("/estore/kr/ko/getAppVersion"), at("/estore/kr/ko"));
  EXPECT_LT(at("/estore/kr/ko"), static_cast<long>(paths.size())) << "the home page was requested";
  EXPECT_EQ(app.send({{"cmd", "quit"}}).value_or(json())["ok"], true);
  EXPECT_EQ(app.wait(), 0) << app.log();
}

}  // namespace
}  // namespace corva
