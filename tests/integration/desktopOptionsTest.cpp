// The desktop app's command line: what each option sets, and the reason given for what is
// refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/options.h"

namespace corva {
namespace {

// Puts the program name in front as argv[0] and builds a null-terminated argv from pointers into
// args. args is taken by value, so data() gives writable strings that live until parse returns;
// argc leaves out the null.
std::optional<Options> parseLine(std::vector<std::string> args, std::string* error) {
  args.insert(args.begin(), "corvamall");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return Options::parse(static_cast<int>(args.size()), argv.data(), error);
}

// Every line in these cases parses; each check looks only at the fields its option should set.
TEST(DesktopOptionsTest, EachOptionSetsItsField) {
  // A relative data folder is made absolute against the working directory, so the expected path is
  // built from it.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  struct Case {
    std::vector<std::string> args;
    std::function<void(const Options&)> check;
  } cases[] = {
      {{"--data-dir", "/t/d"},
       [](const Options& o) {
         EXPECT_EQ(o.dataDir, "/t/d");
         // The data folder option also turns on the one-folder layout.
         EXPECT_TRUE(o.oneFolder);
       }},
      {{"--data-dir", "rel/d"},
       [&cwd](const Options& o) { EXPECT_EQ(o.dataDir, std::string(cwd) + "/rel/d"); }},
      {{"--automation", "/t/s"}, [](const Options& o) { EXPECT_EQ(o.automationSocket, "/t/s"); }},
      {{"--store", "https://a"}, [](const Options& o) { EXPECT_EQ(o.store, "https://a"); }},
      {{"--beacon", "https://b"}, [](const Options& o) { EXPECT_EQ(o.beacon, "https://b"); }},
      {{"--push-service", "https://p"},
       [](const Options& o) { EXPECT_EQ(o.pushService, "https://p"); }},
      {{"--launch-push", "/t/p.json"},
       [](const Options& o) { EXPECT_EQ(o.launchPush, "/t/p.json"); }},
      {{"--trust-cert", "/t/c.pem"}, [](const Options& o) { EXPECT_EQ(o.trustCert, "/t/c.pem"); }},
      {{"--sign-in-provider", "https://i"},
       [](const Options& o) { EXPECT_EQ(o.signInProvider, "https://i"); }},
      {{"--gapplication-service", "--record-launches", "--tab-bar", "--gallery"},
       [](const Options& o) {
         EXPECT_TRUE(o.gapplicationService);
         EXPECT_TRUE(o.recordLaunches);
         EXPECT_TRUE(o.tabBar);
         EXPECT_TRUE(o.gallery);
         // Without the data folder option, there is no one-folder layout.
         EXPECT_FALSE(o.oneFolder);
       }},
      {{},
       [](const Options& o) {
         // The empty line gives the defaults: no flags, a 375x667 screen, a 60-second page
         // timeout, no bottom inset and no URLs.
         EXPECT_FALSE(o.gapplicationService || o.recordLaunches || o.tabBar || o.gallery);
         EXPECT_EQ(o.screen, (Size{375, 667}));
         EXPECT_EQ(o.pageTimeoutSeconds, 60);
         EXPECT_EQ(o.safeAreaBottom, 0);
         EXPECT_TRUE(o.urls.empty());
       }},
      {{"--safe-area-bottom", "34.5"}, [](const Options& o) { EXPECT_EQ(o.safeAreaBottom, 34.5); }},
      {{"--safe-area-bottom", "200"}, [](const Options& o) { EXPECT_EQ(o.safeAreaBottom, 200); }},
      {{"--page-timeout", "1"}, [](const Options& o) { EXPECT_EQ(o.pageTimeoutSeconds, 1); }},
      {{"--page-timeout", "600"}, [](const Options& o) { EXPECT_EQ(o.pageTimeoutSeconds, 600); }},
      {{"--screen", "200x4000"},
       [](const Options& o) {
         EXPECT_EQ(o.screen, (Size{200, 4000}));
       }},
      // A value that looks like an option is still the value.
      {{"--store", "--tab-bar"},
       [](const Options& o) {
         // The word after --store is taken as its value even though it looks like an option, so
         // the tab bar stays off.
         EXPECT_EQ(o.store, "--tab-bar");
         EXPECT_FALSE(o.tabBar);
       }},
      {{"corvamall://open?x=1", "--tab-bar", "-x"},
       [](const Options& o) {
         // Anything that is not a known option is kept as a URL, in order, -x included, while
         // --tab-bar still takes effect; -h, though, means help.
         EXPECT_EQ(o.urls, (std::vector<std::string>{"corvamall://open?x=1", "-x"}));
         EXPECT_TRUE(o.tabBar);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::string error;
    auto options = parseLine(c.args, &error);
    // A refusal stops the loop and prints the parser's reason.
    ASSERT_TRUE(options.has_value()) << error;
    c.check(*options);
  }
}

// A refused line gives no options, and the error says why; a help request counts as a refusal with
// the error "help", even when more options follow it.
TEST(DesktopOptionsTest, RefusedLinesSayWhy) {
  const std::string screen = "--screen takes WxH, for example 375x667";
  const std::string timeout = "--page-timeout takes whole seconds from 1 to 600";
  const std::string inset = "--safe-area-bottom takes points from 0 to 200, for example 34";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--help"}, "help"},
      {{"-h", "--tab-bar"}, "help"},
      {{"--store"}, "--store needs a value"},
      {{"--data-dir"}, "--data-dir needs a value"},
      {{"--tab-bar", "--screen"}, "--screen needs a value"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--tab-bar=1"}, "unknown option --tab-bar=1"},
      {{"--screen", "199x667"}, screen},
      {{"--screen", "375x4001"}, screen},
      {{"--screen", "375X667"}, screen},
      {{"--screen", "375x"}, screen},
      {{"--page-timeout", "0"}, timeout},
      {{"--page-timeout", "601"}, timeout},
      {{"--page-timeout", "1.5"}, timeout},
      {{"--page-timeout", ""}, timeout},
      {{"--safe-area-bottom", "-1"}, inset},
      {{"--safe-area-bottom", "201"}, inset},
      {{"--safe-area-bottom", "nan"}, inset},
      {{"--safe-area-bottom", "34pt"}, inset},
      {{"--safe-area-bottom", ""}, inset},
  };
  // Each case must fail, and its message must match exactly.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::string error;
    EXPECT_FALSE(parseLine(c.args, &error).has_value());
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace corva
