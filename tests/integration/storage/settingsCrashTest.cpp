// A process killed with SIGKILL in the middle of saving must leave a settings file that parses and
// holds one complete state: the last one it reported saved, or a later one.
#include <string>

#include "crashState.h"
#include "desktop/storage/plistSettingsBackend.h"
#include "storageTestSupport.h"

namespace corva {
namespace {

using testing::ChildProcess;
using testing::crashState;
using testing::namesIn;
using testing::readFile;
using testing::TempFolder;

const char* const kBundle = "com.corvatrade.corvamall";

// The counter of the complete state in `file`; fails the test when there is none.
std::int64_t savedCounter(const std::string& file) {
  std::string error;
  auto parsed = parsePlist(readFile(file), &error);
  if (!parsed || !parsed->dict() || !parsed->dict()->count("counter")) {
    ADD_FAILURE() << "the settings file does not hold a state: " << error;
    return -1;
  }
  const Dict& state = *parsed->dict();
  const std::int64_t counter = state.at("counter").integerValue().value_or(-1);
  EXPECT_EQ(state, crashState(counter)) << "the file mixes saves";
  return counter;
}

TEST(SettingsCrashTest, KilledAtRandomPointsOfABurstLeavesACompleteState) {
  TempFolder folder;
  const std::string file = PlistSettingsBackend::settingsPath(folder.path(), kBundle);
  std::int64_t previous = 0;

  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ChildProcess child;
    ASSERT_TRUE(child.start({STORAGE_CRASH_WRITER_PATH, file, "100000"}));

    // Kill after a different number of reported saves each round; the child keeps saving while
    // the reports are read, so the signal lands at an arbitrary step of a save.
    const int reportsBeforeKill = 3 + round * 5;
    std::int64_t lastReported = previous;
    std::string line;
    for (int seen = 0; seen < reportsBeforeKill; ++seen) {
      ASSERT_TRUE(child.readLine(&line)) << "the child stopped early";
      lastReported = std::stoll(line);
    }
    int status = child.killAndWait(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const std::int64_t counter = savedCounter(file);
    EXPECT_GE(counter, lastReported) << "a reported save was lost";
    EXPECT_GT(counter, previous) << "the child resumed from the saved state";
    previous = counter;
  }

  // Loading again finds no damage and clears the temp files of the killed writers.
  EXPECT_EQ(PlistSettingsBackend(file).load(), crashState(previous));
  EXPECT_EQ(namesIn(folder.path() + "/Library/Preferences"),
            std::vector<std::string>{std::string(kBundle) + ".plist"});
}

// The child stops at one step of its third save and is killed there.
struct StopPoint {
  const char* step;
  std::int64_t expectedCounter;  // the first two saves are complete; the third only after rename
};
void PrintTo(const StopPoint& c, std::ostream* os) { *os << c.step; }

class SettingsKilledAtStepTest : public ::testing::TestWithParam<StopPoint> {};

TEST_P(SettingsKilledAtStepTest, LeavesTheLastCompleteState) {
  TempFolder folder;
  const std::string file = PlistSettingsBackend::settingsPath(folder.path(), kBundle);
  ChildProcess child;
  ASSERT_TRUE(child.start({STORAGE_CRASH_WRITER_PATH, file, "10", GetParam().step, "3"}));
  std::string line;
  std::vector<std::string> lines;
  while (child.readLine(&line) && line != "stopped") lines.push_back(line);
  ASSERT_EQ(line, "stopped") << "the child ended before the stop point";
  EXPECT_EQ(lines, (std::vector<std::string>{"1", "2"}));
  child.killAndWait(SIGKILL);

  EXPECT_EQ(savedCounter(file), GetParam().expectedCounter);
  EXPECT_EQ(PlistSettingsBackend(file).load(), crashState(GetParam().expectedCounter));
  EXPECT_EQ(namesIn(folder.path() + "/Library/Preferences"),
            std::vector<std::string>{std::string(kBundle) + ".plist"});
}

INSTANTIATE_TEST_SUITE_P(Steps, SettingsKilledAtStepTest,
                         ::testing::Values(StopPoint{"write", 2}, StopPoint{"fsync", 2},
                                           StopPoint{"rename", 2}, StopPoint{"renamed", 3}),
                         [](const auto& info) { return std::string(info.param.step); });

}  // namespace
}  // namespace corva
