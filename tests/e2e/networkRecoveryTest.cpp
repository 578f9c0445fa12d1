// Coming back after the network or the store failed, on the real app: the container's own
// page load that found no answer is tried again by itself (after a wait, or at once when the
// network monitor reports the network back), and a slow splash image does not hold the start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "simProcess.h"
#include "support/appProcess.h"

namespace corva {
namespace {

using nlohmann::json;
using test::AppProcess;
using test::readFile;
using test::runCommand;

constexpr const char* kHomePath = "/estore/kr/ko";
constexpr const char* kTriedAfterWait = "mainView::retryLoad - trying again (its wait is over)";
constexpr const char* kTriedNetworkBack =
    "mainView::retryLoad - trying again (the network is back)";

class NetworkRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim.started()) << sim.output(); }
  std::string dataDir() const { return dir.path() + "/data"; }
  AppProcess::Config config() {
    return {.binary = CORVAMALL_PATH,
            .dataDir = dataDir(),
            .store = sim.storeUrl(),
            .trustCert = sim.caFile().string(),
            .extraArgs = {},
            .logPath = {}};
  }
  size_t homeRequests() {
    size_t n = 0;
    for (auto& r : sim.journal()) n += r["path"] == kHomePath;
    return n;
  }
  // The main frame shows a page of the store that has finished loading (the blank document
  // before the first commit does not count).
  static bool pageFinished(AppProcess& app) {
    auto answer =
        app.send({{"cmd", "eval"}, {"js", "location.protocol + ' ' + document.readyState"}});
    return answer && (*answer)["ok"] == true && (*answer)["value"] == "https: complete";
  }
  static size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  test::SimProcess sim;
  test::TempDir dir;
};

// The store drops the first three loads of the home page, then answers: the page arrives with
// nobody doing anything, every try carrying the app headers.
TEST_F(NetworkRecoveryTest, HomePageDroppedAtStartArrivesByItself) {
  sim.setFault({{"path", kHomePath}, {"drop", true}, {"times", 3}});
  AppProcess app(config());
  ASSERT_TRUE(app.start()) << app.log();
  app.waitFor([&](const json&) { return pageFinished(app); }, std::chrono::seconds(90));
  ASSERT_TRUE(pageFinished(app)) << app.log();

  // The drops happened (three requests were cut off before the one that was answered).
  auto journal = sim.journal();
  std::vector<json> home;
  for (auto& r : journal) {
    if (r["path"] == kHomePath) home.push_back(r);
  }
  ASSERT_EQ(home.size(), 4u) << journal.dump();
  for (const json& r : home) {
    EXPECT_EQ(r["headers"]["isappconnect"], "Y");
    EXPECT_EQ(r["query"], "uiel=Mobile&isAppConnect=Y");
  }
  const std::string log = app.log();
  EXPECT_GE(count(log, kTriedAfterWait), 1u) << log;
  EXPECT_EQ(count(log, kTriedNetworkBack), 0u) << log;
  // Nothing was put in front of the page.
  json state = app.state();
  EXPECT_EQ(state["root"], "UITabBarController");
  EXPECT_EQ(state["alerts"], json::array()) << state.dump();

  app.send({{"cmd", "quit"}});
  EXPECT_EQ(app.wait(), 0) << app.log();
}

// A splash image host that does not answer holds the start for the image's own 10 s, not for
// the 60 s default: the container is shown while the simulator still holds the request, and
// the cached splash stays as it was.
TEST_F(NetworkRecoveryTest, SlowSplashImageDoesNotHoldTheStart) {
  const char* image = "/images/splash/750X1334.png";
  sim.setScenario({{"splashVersion", 9}, {"medias", {{"750X1334", image}}}});
  sim.setFault({{"path", image}, {"delayMs", 120000}});
  std::filesystem::create_directories(dataDir() + "/Documents");
  const std::string cached = dataDir() + "/Documents/new_splash.png";
  const std::string seeded = readFile(CORVAMALL_TEST_RESOURCES "/splash_sub_960.png");
  ASSERT_FALSE(seeded.empty());
  std::ofstream(cached, std::ios::binary) << seeded;

  AppProcess app(config());
  ASSERT_TRUE(app.start()) << app.log();
  // The image's 10 s and the version answer, with room for a loaded machine; the default
  // limit would take 60 s.
  json s = app.waitFor([](const json& s) { return s["root"] == "UITabBarController"; },
                       std::chrono::seconds(40));
  ASSERT_EQ(s["root"], "UITabBarController") << app.log();
  bool asked = false;
  for (auto& r : sim.journal()) asked = asked || r["path"] == image;
  EXPECT_TRUE(asked) << "the image was asked for";
  const std::string log = app.log();
  EXPECT_NE(log.find("IntroViewController::saveSplashImageForUrl - failed"), std::string::npos)
      << log;
  EXPECT_TRUE(readFile(cached) == seeded);
  EXPECT_EQ(s["settings"]["SPLASH_VERSION"], 9) << s["settings"].dump();

  app.send({{"cmd", "quit"}});
  EXPECT_EQ(app.wait(), 0) << app.log();
}

// Runs inside a network namespace of its own (loopback only), started by the test below: the
// network monitor sees the network go when the default route is deleted and come back when it
// is added again.
TEST_F(NetworkRecoveryTest, DISABLED_NetworkLossAndReturnInItsOwnNamespace) {
  AppProcess app(config());
  ASSERT_TRUE(app.start()) << app.log();
  app.waitFor([&](const json&) { return pageFinished(app); }, std::chrono::seconds(60));
  ASSERT_TRUE(pageFinished(app)) << app.log();
  auto logHas = [&](const std::string& text) { return app.log().find(text) != std::string::npos; };

  // The network goes, and the store cannot be reached: a push link's page fails in transport.
  ASSERT_EQ(runCommand({"/usr/sbin/ip", "route", "del", "default"}, std::chrono::seconds(10)), 0);
  app.waitFor([&](const json&) { return logHas("mainView::networkStatusChanged - status 0"); });
  ASSERT_TRUE(logHas("mainView::networkStatusChanged - status 0")) << app.log();
  sim.setFault({{"path", kHomePath}, {"drop", true}});
  size_t before = homeRequests();
  app.send({{"cmd", "open"}, {"url", sim.storeUrl() + kHomePath + "?uiel=Mobile&pushed=1"}});
  // Tries after 2 s and 4 s; the next one is 8 s away.
  app.waitFor([&](const json&) { return homeRequests() >= before + 3; }, std::chrono::seconds(40));
  ASSERT_GE(homeRequests(), before + 3) << app.log();
  EXPECT_FALSE(logHas(kTriedNetworkBack));

  // The store answers again and the network comes back: the page is tried at once.
  sim.clearFaults();
  size_t tried = homeRequests();
  ASSERT_EQ(runCommand({"/usr/sbin/ip", "route", "add", "default", "dev", "lo"},
                       std::chrono::seconds(10)),
            0);
  app.waitFor([&](const json&) { return logHas(kTriedNetworkBack); });
  const std::string log = app.log();
  size_t back = log.find(kTriedNetworkBack);
  ASSERT_NE(back, std::string::npos) << log;
  std::string finished = "2. didFinishNavigation url:" + sim.storeUrl() + kHomePath;
  app.waitFor([&](const json&) { return app.log().find(finished, back) != std::string::npos; });
  EXPECT_NE(app.log().find(finished, back), std::string::npos) << app.log();
  EXPECT_GT(homeRequests(), tried);
  auto answer = app.send({{"cmd", "eval"}, {"js", "location.search"}});
  ASSERT_TRUE(answer) << app.log();
  EXPECT_EQ((*answer)["value"], "?uiel=Mobile&pushed=1");

  app.send({{"cmd", "quit"}});
  EXPECT_EQ(app.wait(), 0) << app.log();
}

// The test above in a network namespace of its own, with its X server, session bus, simulator
// and app all inside, so that the network can go and come back for real.
TEST(NetworkNamespace, NetworkLossAndReturn) {
  if (runCommand({"/usr/bin/unshare", "-rn", "true"}, std::chrono::seconds(10)) != 0) {
    GTEST_SKIP() << "unshare -rn is not available or not permitted here: no network namespace "
                    "of our own";
  }
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  test::TempDir dir;
  const std::string report = dir.path() + "/inner.json";
  // Loopback only, with a default route over it so that the monitor reports a network; GIO's
  // netlink monitor, which follows the namespace's routes (not a system service's view).
  const char* inside =
      "ip link set lo up && ip route add default dev lo && "
      "GIO_USE_NETWORK_MONITOR=netlink exec xvfb-run -a -s '-screen 0 1280x1024x24' "
      "dbus-run-session -- \"$0\" \"$@\"";
  int status = runCommand(
      {"/usr/bin/unshare", "-rn", "sh", "-c", inside, self, "--gtest_also_run_disabled_tests",
       "--gtest_filter=NetworkRecoveryTest.DISABLED_NetworkLossAndReturnInItsOwnNamespace",
       "--gtest_output=json:" + report},
      std::chrono::seconds(170));
  EXPECT_EQ(status, 0);
  // The inner test ran (not skipped, not filtered away) and passed.
  json result = json::parse(readFile(report), nullptr, false);
  ASSERT_FALSE(result.is_discarded()) << "no report from inside the namespace";
  EXPECT_EQ(result.value("tests", 0), 1) << result.dump();
  EXPECT_EQ(result.value("failures", -1), 0) << result.dump();
  const json& test = result["testsuites"][0]["testsuite"][0];
  EXPECT_EQ(test.value("status", ""), "RUN") << result.dump();
  EXPECT_EQ(test.value("result", ""), "COMPLETED") << result.dump();
}

}  // namespace
}  // namespace corva
