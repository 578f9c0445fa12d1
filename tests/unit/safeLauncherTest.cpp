/*
 * Checks that SafeLauncher passes only URLs with allowed schemes to the platform launcher it
 * wraps. It answers refused URLs at once with false and a "refused" log line, and records each
 * forwarded URL together with the platform's later result. AnsweringLauncher stands in for the
 * platform: it keeps every asked URL and holds each completion, so the test decides when, and with
 * what, the platform answers.
 */
#include "services/safeLauncher.h"
#include "support/fakes.h"

namespace corva {
namespace {

struct AnsweringLauncher : UrlLauncher {
  std::vector<std::string> asked;
  // Held completions let a test answer out of order, as the second test does.
  std::vector<std::function<void(bool)>> pending;
  void openURL(const std::string& url, std::function<void(bool)> completion) override {
    asked.push_back(url);
    pending.push_back(std::move(completion));
  }
};

TEST(SafeLauncherTest, OnlyAllowedSchemesReachThePlatform) {
  const std::pair<const char*, bool> rows[] = {
      {"https://m.corvadin.co.kr/x", true},
      {"HTTP://example.com/", true},
      {"mailto:cs@corvadin.co.kr", true},
      {"tel:1588-0000", true},
      {"sms:1588-0000", true},
      {"corvamallcn://", true},
      {"corvadincn://open", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"about:blank", false},
      {"blob:https://x/1", false},
      {"smb://host/share", false},
      {"corvamall://setUID", false},
      {"", false},
      {"no scheme at all", false},
  };
  // Each row gets a fresh platform, launcher and log capture, so one row's recorded URLs or log
  // lines cannot satisfy the next.
  for (const auto& [url, allowed] : rows) {
    AnsweringLauncher platform;
    SafeLauncher launcher(platform);
    test::LogCapture log;
    std::optional<bool> answer;
    launcher.openURL(url, [&](bool ok) { answer = ok; });
    EXPECT_EQ(platform.asked.size(), allowed ? 1u : 0u) << url;
    if (allowed) {
      EXPECT_FALSE(answer) << "answered by the platform, later";
      platform.pending[0](true);
      EXPECT_EQ(answer, true);
      ASSERT_EQ(launcher.opened().size(), 1u);
      EXPECT_EQ(launcher.opened()[0].result, true);
    } else {
      EXPECT_EQ(answer, false) << url;
      EXPECT_TRUE(launcher.opened().empty());
      EXPECT_TRUE(log.contains("refused")) << url;
    }
  }
}

TEST(SafeLauncherTest, RecordsEveryURLInOrderWithItsResult) {
  AnsweringLauncher platform;
  SafeLauncher launcher(platform);
  // Null completions check that the launcher still records the platform's answer when no caller
  // waits for it.
  launcher.openURL("https://a/", nullptr);
  launcher.openURL("tel:1", nullptr);
  // Before the platform answers, the recorded result reads false.
  EXPECT_FALSE(launcher.opened()[0].result);
  // Answering the second URL first shows each result lands on its own entry, whatever the order of
  // answers.
  platform.pending[1](false);
  platform.pending[0](true);
  ASSERT_EQ(launcher.opened().size(), 2u);
  EXPECT_EQ(launcher.opened()[0].url, "https://a/");
  EXPECT_EQ(launcher.opened()[0].result, true);
  EXPECT_EQ(launcher.opened()[1].result, false);
}

}  // namespace
}  // namespace corva
