// The one writer of the data files on a real file system: failures reach the caller and the
// observer, stale temps go, and a settings file that cannot be read is left alone.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "desktop/storage/plistSettingsBackend.h"
#include "platform/atomicFile.h"
#include "services/splashCache.h"
#include "storageTestSupport.h"

namespace corva {
namespace {

using testing::LogCapture;
using testing::modeOf;
using testing::namesIn;
using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

// Records what the writer reports, for the length of a test.
class Failures {
 public:
  Failures() {
    resetWriteFailures();
    setWriteFailureObserver([this](const std::string& path) { paths.push_back(path); });
  }
  ~Failures() { resetWriteFailures(); }
  std::vector<std::string> paths;
};

// Real failures even root gets: a file where a folder should be, and a folder where the file
// should be.
TEST(DataFileWriterTest, EveryFailedSaveAnswersFalseAndIsReported) {
  TempFolder folder;
  Failures failures;
  writeFile(folder.path() + "/Documents", "a file where the folder should be");
  ASSERT_EQ(::mkdir((folder.path() + "/taken").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((folder.path() + "/taken/new_splash.png").c_str(), 0700), 0);
  writeFile(folder.path() + "/taken/new_splash.png/inside", "kept");

  LogCapture log;
  const std::string noFolder = folder.path() + "/Documents/new_splash.png";
  const std::string aFolder = folder.path() + "/taken/new_splash.png";
  EXPECT_FALSE(writePrivateFileAtomically(noFolder, Bytes{1, 2, 3}));
  EXPECT_FALSE(writeFileAtomically(aFolder, "png"));
  EXPECT_EQ(failures.paths, (std::vector<std::string>{noFolder, aFolder}));
  EXPECT_TRUE(log.contains(noFolder)) << "logged";
  EXPECT_EQ(readFile(aFolder + "/inside"), "kept");
  EXPECT_EQ(namesIn(folder.path() + "/taken"), std::vector<std::string>{"new_splash.png"})
      << "no temp file left";

  // The control: the same writer on a good folder succeeds and reports nothing.
  const std::string good = folder.path() + "/good/new_splash.png";
  EXPECT_TRUE(writePrivateFileAtomically(good, Bytes{1, 2, 3}));
  EXPECT_EQ(readFile(good), std::string("\x01\x02\x03", 3));
  EXPECT_EQ(modeOf(good), 0600U);
  EXPECT_EQ(modeOf(folder.path() + "/good"), 0700U);
  EXPECT_EQ(failures.paths.size(), 2u);
}

TEST(DataFileWriterTest, AnObserverInstalledLateHearsOfTheEarlierFailure) {
  TempFolder folder;
  resetWriteFailures();
  writeFile(folder.path() + "/Library", "not a folder");
  const std::string path = folder.path() + "/Library/Preferences/x.plist";
  EXPECT_FALSE(writeFileAtomically(path, "x"));
  Failures failures;  // resets: nothing to hear
  EXPECT_TRUE(failures.paths.empty());

  EXPECT_FALSE(writeFileAtomically(path, "x"));
  std::vector<std::string> late;
  setWriteFailureObserver([&](const std::string& p) { late.push_back(p); });
  EXPECT_EQ(late, std::vector<std::string>{path});
  resetWriteFailures();
}

// A temp file whose writer died is removed by the next save of that file; a living writer's,
// another file's and a look-alike name stay.
TEST(DataFileWriterTest, StaleTempFilesGoWithTheNextSave) {
  TempFolder folder;
  const std::string target = folder.path() + "/global_info.plist";
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const std::string stale = ".global_info.plist.tmp-" + std::to_string(dead) + "-0";
  const std::string living = ".global_info.plist.tmp-" + std::to_string(getppid()) + "-0";
  const std::string otherFile = ".other.plist.tmp-" + std::to_string(dead) + "-0";
  const std::string lookAlike = ".global_info.plist.tmp-x";
  for (const auto& name : {stale, living, otherFile, lookAlike}) {
    writeFile(folder.path() + "/" + name, "partial");
  }

  ASSERT_TRUE(writeFileAtomically(target, "whole"));
  auto names = namesIn(folder.path());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {living, otherFile, lookAlike, "global_info.plist"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_EQ(readFile(target), "whole");
}

// A settings file that cannot be read is not damaged: it stays, the run uses defaults, and no
// save of the run replaces it. The read fails through the system-call seam (root reads any
// file whatever its mode), and for real where the settings file is a folder.
struct UnreadableCase {
  const char* name;
  std::function<void(FileSystemCalls&)> breakIt;
};
void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class UnreadableSettingsTest : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableSettingsTest, IsLeftAsItIsAndNeverOverwritten) {
  TempFolder folder;
  const std::string file = PlistSettingsBackend::settingsPath(folder.path(), "com.corvatrade.x");
  const Dict kept = {{"UD_USER_ID", "kim"}, {"IS_PUSH_INITED", "YES"}};
  ASSERT_TRUE(PlistSettingsBackend(file).save(kept));
  const std::string bytes = readFile(file);

  FileSystemCalls calls = FileSystemCalls::real();
  GetParam().breakIt(calls);
  Failures failures;
  LogCapture log;
  auto backend = std::make_shared<PlistSettingsBackend>(file, calls);
  UserDefaults defaults(backend);
  EXPECT_TRUE(defaults.dictionaryRepresentation().empty()) << "defaults in memory";
  defaults.setObject("N", "UD_FIRST_RUN");
  EXPECT_FALSE(defaults.synchronize());
  EXPECT_FALSE(defaults.synchronize());

  EXPECT_EQ(readFile(file), bytes) << "never overwritten";
  EXPECT_EQ(namesIn(folder.path() + "/Library/Preferences"),
            std::vector<std::string>{"com.corvatrade.x.plist"})
      << "not moved aside";
  EXPECT_FALSE(failures.paths.empty()) << "the refused save is reported";
  EXPECT_TRUE(log.contains("cannot read"));
  // Readable again at the next launch: everything is there.
  EXPECT_EQ(PlistSettingsBackend(file).load(), kept);
}

INSTANTIATE_TEST_SUITE_P(Unreadable, UnreadableSettingsTest,
                         ::testing::Values(UnreadableCase{"PermissionDenied",
                                                          [](FileSystemCalls& c) {
                                                            c.open = [](const char* path, int flags,
                                                                        mode_t mode) {
                                                              if ((flags & O_ACCMODE) == O_RDONLY &&
                                                                  !(flags & O_DIRECTORY)) {
                                                                errno = EACCES;
                                                                return -1;
                                                              }
                                                              return ::open(path, flags, mode);
                                                            };
                                                          }},
                                           UnreadableCase{"IoErrorWhileReading",
                                                          [](FileSystemCalls& c) {
                                                            c.read = [](int, void*,
                                                                        size_t) -> ssize_t {
                                                              errno = EIO;
                                                              return -1;
                                                            };
                                                          }}),
                         [](const auto& info) { return std::string(info.param.name); });

// The control: a file that reads but is damaged is still moved aside and replaced.
TEST(UnreadableSettingsControlTest, ADamagedFileIsStillMovedAsideAndReplaced) {
  TempFolder folder;
  const std::string file = PlistSettingsBackend::settingsPath(folder.path(), "com.corvatrade.x");
  ASSERT_TRUE(PlistSettingsBackend(file).save({{"k", "v"}}));
  writeFile(file, "damaged");
  Failures failures;
  UserDefaults defaults(std::make_shared<PlistSettingsBackend>(file));
  defaults.setObject("N", "UD_FIRST_RUN");
  EXPECT_TRUE(defaults.synchronize());
  EXPECT_EQ(PlistSettingsBackend(file).load(), (Dict{{"UD_FIRST_RUN", "N"}}));
  EXPECT_EQ(namesIn(folder.path() + "/Library/Preferences").size(), 2u);
  EXPECT_TRUE(failures.paths.empty());
}

}  // namespace
}  // namespace corva
