// The start-up gate against a misbehaving store API: whatever the splash and version answers are,
// the real app reaches the container within the two 10-second request timeouts, and a bad splash
// image never replaces the cached one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "simProcess.h"
#include "support/appProcess.h"

namespace corva {
namespace {

using nlohmann::json;
using test::AppProcess;
using test::readFile;
using test::SimProcess;

constexpr const char* kSplashPath = "/estore/kr/ko/getSplashVersion";
constexpr const char* kAppVersionPath = "/estore/kr/ko/getAppVersion";
// Two request timeouts of 10 seconds, the app's start and the container's creation.
constexpr auto kContainerDeadline = std::chrono::seconds(25);

// Size and pixel size of a PNG, for failure messages.
std::string describePng(const std::string& png) {
  if (png.size() < 24 || png.compare(12, 4, "IHDR") != 0) {
    return std::to_string(png.size()) + " bytes, not a PNG";
  }
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  return std::to_string(png.size()) + " bytes, " + std::to_string(be32(16)) + "x" +
         std::to_string(be32(20));
}

json faultOnBothPaths(json fault) {
  json a = fault, b = std::move(fault);
  a["path"] = kSplashPath;
  b["path"] = kAppVersionPath;
  return json::array({a, b});
}

// A newer splash whose image for the default screen (375 × 667: "750X1334") is `url`.
json splashImage(json url) {
  return {{"splashVersion", 9}, {"medias", {{"750X1334", std::move(url)}}}};
}

struct FaultCase {
  const char* name;
  json faults;                   // set on the simulator before the start
  json scenario;                 // members of the store's answers
  const char* imagePath = "";    // an image the app is expected to fetch (and refuse)
  json splashVersion = nullptr;  // SPLASH_VERSION afterwards (null: not stored)
  friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

const FaultCase kCases[] = {
    // Transport and HTTP faults, on both requests at once: neither may hold up the other.
    {"Status500", faultOnBothPaths({{"status", 500}, {"body", R"({"code":200})"}}), json::object()},
    {"NotJson", faultOnBothPaths({{"status", 200}, {"body", "not json"}}), json::object()},
    {"JsonArray", faultOnBothPaths({{"status", 200}, {"body", "[200]"}}), json::object()},
    {"Dropped", faultOnBothPaths({{"drop", true}}), json::object()},
    // Answers of the wrong shape or types.
    {"CodeAsWord",
     json::array(),
     {{"splashCode", "OK"}, {"appVersionCode", "OK"}, {"appVersion", "9.0.0"}}},
    {"CodeNot200",
     json::array(),
     {{"splashCode", 500}, {"appVersionCode", "500"}, {"appVersion", "9.0.0"}}},
    {"VersionsOfTheWrongType",
     json::array(),
     {{"splashVersion", {{"v", 9}}}, {"appVersion", 9}, {"updateStartDate", "2024-01-01"}}},
    {"NonNumericSplashVersionAndDateThatDoesNotParse",
     json::array(),
     {{"splashVersion", "nine"}, {"appVersion", "9.0.0"}, {"updateStartDate", "2024/01/01"}}},
    {"MediasNotAnObjectAndFewerVersionParts",
     json::array(),
     {{"medias", json::array({"/images/splash/750X1334.png"})}, {"appVersion", "3.2"}},
     "",
     1},
    {"MediaNotATextAndMoreVersionParts",
     json::array(),
     {{"medias", {{"750X1334", 750}, {"640X960", "/images/splash/640X960.png"}}},
      {"appVersion", "3.1.99.9"}},
     "",
     1},
    {"EmptyMediaAndNullDate",
     json::array(),
     {{"medias", {{"750X1334", ""}}}, {"appVersion", "9.0.0"}, {"updateStartDate", nullptr}},
     "",
     1},
    // Newer splashes whose image is no usable image: the version still moves on.
    {"ImageIsHtml", json::array(), splashImage("/images/splash/broken.png"),
     "/images/splash/broken.png", 9},
    {"ImageIsTruncated", json::array(), splashImage("/images/splash/truncated.png"),
     "/images/splash/truncated.png", 9},
    {"ImageIsHuge", json::array(), splashImage("/images/splash/huge.png"),
     "/images/splash/huge.png", 9},
    {"ImageIsMissing", json::array(), splashImage("/images/splash/100X100.png"),
     "/images/splash/100X100.png", 9},
    {"ImageUrlIsNoUrl", json::array(), splashImage("not a url at all"), "", 9},
};

class StartupFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.started()) << sim.output();
    // A valid cached splash that a bad download must leave alone.
    std::filesystem::create_directories(dataDir() + "/Documents");
    seeded = readFile(CORVAMALL_TEST_RESOURCES "/splash_sub_960.png");
    ASSERT_FALSE(seeded.empty());
    std::ofstream(splashFile(), std::ios::binary) << seeded;
  }

  std::string dataDir() const { return dir.path() + "/data"; }
  std::string splashFile() const { return dataDir() + "/Documents/new_splash.png"; }

  // Starts the app and answers its state once the container is the root (or the deadline has
  // passed), with the time that took.
  json startUntilContainer(AppProcess& app, std::chrono::seconds& took) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(app.start()) << app.log();
    json s = app.waitFor([](const json& s) { return s["root"] == "UITabBarController"; },
                         kContainerDeadline);
    took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                            started);
    return s;
  }

  AppProcess::Config config() {
    return {.binary = CORVAMALL_PATH,
            .dataDir = dataDir(),
            .store = sim.storeUrl(),
            .trustCert = sim.caFile().string(),
            .extraArgs = {"--record-launches"},
            .logPath = {}};
  }

  // Both requests went out, the version check only after the splash request.
  void expectBothRequestsInOrder(const json& journal) {
    long splash = -1, check = -1;
    for (size_t i = 0; i < journal.size(); ++i) {
      if (journal[i]["path"] == kSplashPath && splash < 0) splash = static_cast<long>(i);
      if (journal[i]["path"] == kAppVersionPath && check < 0) check = static_cast<long>(i);
    }
    EXPECT_GE(splash, 0) << journal.dump();
    EXPECT_GT(check, splash) << journal.dump();
  }

  SimProcess sim;
  test::TempDir dir;
  std::string seeded;
};

class StartupFaultCases : public StartupFaultsTest,
                          public ::testing::WithParamInterface<FaultCase> {};

INSTANTIATE_TEST_SUITE_P(Answers, StartupFaultCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(StartupFaultCases, TheAppReachesTheContainerAndKeepsItsSplash) {
  const FaultCase& c = GetParam();
  for (const json& fault : c.faults) sim.setFault(fault);
  sim.setScenario(c.scenario);

  AppProcess app(config());
  std::chrono::seconds took{};
  json s = startUntilContainer(app, took);
  ASSERT_EQ(s["root"], "UITabBarController") << "after " << took.count() << " s\n" << app.log();
  EXPECT_TRUE(s["alerts"].empty()) << s["alerts"].dump();  // nothing is shown to the customer
  EXPECT_EQ(s["opened"], json::array());

  const std::string cached = readFile(splashFile());
  EXPECT_TRUE(cached == seeded) << "the cached splash (" << describePng(seeded)
                                << ") was replaced by " << describePng(cached) << "\n"
                                << app.log();
  if (c.splashVersion.is_null()) {
    EXPECT_FALSE(s["settings"].contains("SPLASH_VERSION")) << s["settings"].dump();
  } else {
    EXPECT_EQ(s["settings"]["SPLASH_VERSION"], c.splashVersion);
  }
  json journal = sim.journal();
  expectBothRequestsInOrder(journal);
  if (*c.imagePath) {
    bool fetched = false;
    for (const auto& entry : journal) fetched = fetched || entry["path"] == c.imagePath;
    EXPECT_TRUE(fetched) << journal.dump();
  }

  EXPECT_EQ(app.send({{"cmd", "quit"}}).value_or(json())["ok"], true);
  EXPECT_EQ(app.wait(), 0) << app.log();
}

// Neither request is ever answered: each gives up after its 10 seconds, one after the other.
TEST_F(StartupFaultsTest, ServersThatNeverAnswerDelayTheStartByTheTwoTimeouts) {
  for (const json& fault : faultOnBothPaths({{"delayMs", 15000}})) sim.setFault(fault);

  AppProcess app(config());
  std::chrono::seconds took{};
  json s = startUntilContainer(app, took);
  ASSERT_EQ(s["root"], "UITabBarController") << "after " << took.count() << " s\n" << app.log();
  // Both waits ran out in turn; neither was cut short nor skipped.
  EXPECT_GE(took.count(), 19) << app.log();
  expectBothRequestsInOrder(sim.journal());
  const std::string log = app.log();
  EXPECT_NE(log.find("NSURLSessionDataTask error: "), std::string::npos) << log;
  EXPECT_NE(log.find("[VersionManager] request failed: "), std::string::npos) << log;
  EXPECT_TRUE(readFile(splashFile()) == seeded);

  app.send({{"cmd", "quit"}});
  EXPECT_EQ(app.wait(), 0) << app.log();
}

}  // namespace
}  // namespace corva
