// The settings file on a real file system: what is written comes back, private, atomic, and a
// damaged file is kept aside rather than lost.
#include <cerrno>
#include <climits>
#include <functional>

#include "desktop/storage/plistSettingsBackend.h"
#include "storageTestSupport.h"

namespace corva {
namespace {

using testing::LogCapture;
using testing::modeOf;
using testing::namesIn;
using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

// Each test case gets its own TempFolder, so no case sees files left by another, and every path
// below is built from it.
class PlistSettingsBackendTest : public ::testing::Test {
 protected:
  std::string dataDir() const { return m_folder.path(); }
  std::string preferences() const { return dataDir() + "/Library/Preferences"; }
  std::string settingsFile() const {
    // Composes dataDir() + "/Library/Preferences/com.corvatrade.corvamall.plist", as the path test
    // below spells out. No test creates these folders itself; save has to make them.
    return PlistSettingsBackend::settingsPath(dataDir(), "com.corvatrade.corvamall");
  }
  // Names next to the settings file other than the file itself.
  std::vector<std::string> othersNextToFile() const {
    // Any leftover temp file or moved-aside copy shows up here. namesIn returns sorted names, so
    // comparing two calls is stable. A missing folder gives an empty list, because namesIn ignores
    // errors.
    std::vector<std::string> others;
    for (const auto& name : namesIn(preferences())) {
      if (name != "com.corvatrade.corvamall.plist") others.push_back(name);
    }
    return others;
  }

  TempFolder m_folder;
};

TEST_F(PlistSettingsBackendTest, SettingsPathIsTheBundlesFileUnderLibraryPreferences) {
  EXPECT_EQ(PlistSettingsBackend::settingsPath("/data", "com.corvatrade.corvamall"),
            "/data/Library/Preferences/com.corvatrade.corvamall.plist");
}

TEST_F(PlistSettingsBackendTest, MissingFileLoadsEmptyAndCreatesNothing) {
  LogCapture log;
  PlistSettingsBackend backend(settingsFile());
  EXPECT_TRUE(backend.load().empty());
  // The data folder itself must stay empty, so load may not create Library or Preferences.
  EXPECT_TRUE(namesIn(dataDir()).empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(PlistSettingsBackendTest, EveryValueTypeSurvivesARealFile) {
  // One entry per value kind, plus the edge cases: an empty string, markup characters XML must
  // escape, INT64_MAX, a negative fraction that is exact in binary, bytes 0x00 and 0xff, empty
  // bytes, and a nested dictionary holding an array.
  const Dict written = {
      {"UD_FIRST_RUN", "N"},
      {"empty", ""},
      {"korean", "앱이 변조되었을 수 있습니다. 확인"},
      {"markup", "<dict> & \"quotes\" 'apostrophes' ]]>"},
      {"hasShownPopup", true},
      {"off", false},
      {"zero", 0},
      {"SPLASH_VERSION", 6},
      {"negative", -7},
      {"large", std::int64_t{INT64_MAX}},
      {"real", 3.25},
      {"negativeReal", -0.001953125},
      {"UD_PMS_PUSH_ID", Bytes{0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff}},
      {"noBytes", Bytes{}},
      {"nested", Dict{{"list", Array{"a", 1, true}}}},
  };
  ASSERT_TRUE(PlistSettingsBackend(settingsFile()).save(written));

  // rfind with position 0 only matches at the start, so this checks that the file begins with
  // "<?xml".
  EXPECT_EQ(readFile(settingsFile()).rfind("<?xml", 0), 0U) << "an XML property list";
  Dict loaded = PlistSettingsBackend(settingsFile()).load();
  // Comparing the sizes as well as each written key means an extra key in the loaded result also
  // fails.
  EXPECT_EQ(loaded.size(), written.size());
  for (const auto& [key, value] : written) {
    ASSERT_TRUE(loaded.count(key)) << key;
    EXPECT_EQ(loaded.at(key), value) << key << " came back as " << loaded.at(key).description();
  }
}

TEST_F(PlistSettingsBackendTest, UserDefaultsSynchronizeReachesTheFile) {
  auto backend = std::make_shared<PlistSettingsBackend>(settingsFile());
  UserDefaults defaults(backend);
  defaults.setObject("a1b2", "UD_PUSH_ID");
  ASSERT_TRUE(defaults.synchronize());
  // Set after synchronize and never synchronized, so it must not reach the file.
  defaults.setObject("not yet saved", "UD_USER_ID");

  // A second backend reads the file fresh, the way a relaunch would.
  UserDefaults relaunched(std::make_shared<PlistSettingsBackend>(settingsFile()));
  EXPECT_EQ(relaunched.stringForKey("UD_PUSH_ID"), "a1b2");
  EXPECT_FALSE(relaunched.objectForKey("UD_USER_ID"));
}

TEST_F(PlistSettingsBackendTest, FileIsPrivateAndCreatedFoldersAreToo) {
  ASSERT_TRUE(PlistSettingsBackend(settingsFile()).save({{"k", "v"}}));
  EXPECT_EQ(modeOf(settingsFile()), 0600U);
  EXPECT_EQ(modeOf(dataDir() + "/Library"), 0700U);
  EXPECT_EQ(modeOf(preferences()), 0700U);
}

TEST_F(PlistSettingsBackendTest, SaveOverAReadableFileLeavesItPrivate) {
  ASSERT_TRUE(PlistSettingsBackend(settingsFile()).save({{"k", "old"}}));
  // Widening the existing file's rights shows that save sets 0600 itself rather than keeping the
  // old file's mode.
  ASSERT_EQ(::chmod(settingsFile().c_str(), 0644), 0);
  ASSERT_TRUE(PlistSettingsBackend(settingsFile()).save({{"k", "new"}}));
  EXPECT_EQ(modeOf(settingsFile()), 0600U);
  EXPECT_TRUE(othersNextToFile().empty()) << "no temp file left behind";
}

// Files that are not a dictionary property list.
struct DamagedCase {
  // Gives the instantiated test its name and what PrintTo prints.
  const char* name;
  std::string contents;
};
// Without this, gtest would print the raw contents, which can be binary, in failure messages.
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedSettingsFileTest : public PlistSettingsBackendTest,
                                public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedSettingsFileTest, IsMovedAsideUnchangedAndTheStoreStartsEmpty) {
  // Saving first creates the Preferences folder, so the damaged bytes can then be written straight
  // over a real settings file.
  ASSERT_TRUE(PlistSettingsBackend(settingsFile()).save({{"k", "v"}}));
  writeFile(settingsFile(), GetParam().contents);

  LogCapture log;
  PlistSettingsBackend backend(settingsFile());
  EXPECT_TRUE(backend.load().empty());

  auto others = othersNextToFile();
  // Exactly one extra name is expected: the moved-aside copy, with no temp file beside it.
  ASSERT_EQ(others.size(), 1U);
  EXPECT_EQ(others[0].rfind("com.corvatrade.corvamall.plist.corrupt-", 0), 0U) << others[0];
  EXPECT_EQ(readFile(preferences() + "/" + others[0]), GetParam().contents);
  // The damaged file is moved aside, not copied, so the settings name is free afterwards.
  EXPECT_FALSE(std::filesystem::exists(settingsFile()));
  EXPECT_TRUE(log.contains(others[0])) << "the log names where the file went";

  // The next save starts a fresh file and keeps the damaged one.
  ASSERT_TRUE(backend.save({{"k", "fresh"}}));
  EXPECT_EQ(PlistSettingsBackend(settingsFile()).load(), (Dict{{"k", "fresh"}}));
  // A fresh save must not remove the earlier corrupt copy.
  EXPECT_EQ(othersNextToFile(), others);
}

// Cutting this at half its size gives the TruncatedXml case, which starts like a valid property
// list but never closes.
const std::string kValidPlist = toXmlPlist(Value(Dict{{"UD_FIRST_RUN", "N"}, {"n", 1}}));

INSTANTIATE_TEST_SUITE_P(
    Invalid, DamagedSettingsFileTest,
    ::testing::Values(DamagedCase{"Empty", ""}, DamagedCase{"Text", "UD_FIRST_RUN=N\n"},
                      DamagedCase{"TruncatedXml", kValidPlist.substr(0, kValidPlist.size() / 2)},
                      DamagedCase{"RootIsAnArray", toXmlPlist(Value(Array{"UD_FIRST_RUN"}))},
                      DamagedCase{"RootIsAText", toXmlPlist(Value("UD_FIRST_RUN"))},
                      DamagedCase{"BinaryJunk", std::string("bplist00\x01\x02\xff\x00junk", 16)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlistSettingsBackendTest, EachCorruptionKeepsItsOwnCopy) {
  // Saving an empty dictionary is enough to create the folder for the damaged files written next.
  ASSERT_TRUE(PlistSettingsBackend(settingsFile()).save({}));
  writeFile(settingsFile(), "first damage");
  EXPECT_TRUE(PlistSettingsBackend(settingsFile()).load().empty());
  writeFile(settingsFile(), "second damage");
  EXPECT_TRUE(PlistSettingsBackend(settingsFile()).load().empty());

  auto others = othersNextToFile();
  ASSERT_EQ(others.size(), 2U);
  std::vector<std::string> contents;
  for (const auto& name : others) contents.push_back(readFile(preferences() + "/" + name));
  // The copies' names need not follow the order of the damage, so contents are compared as a
  // sorted set.
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"first damage", "second damage"}));
}

// A step of the save fails: the old file stays as it was and nothing is left behind.
struct FailingStep {
  const char* name;
  // Changes one member of a copy of the real calls, so exactly one step of the save fails.
  std::function<void(FileSystemCalls&)> breakIt;
};
void PrintTo(const FailingStep& c, std::ostream* os) { *os << c.name; }

class FailingSaveTest : public PlistSettingsBackendTest,
                        public ::testing::WithParamInterface<FailingStep> {};

TEST_P(FailingSaveTest, LeavesTheOldFileIntactAndAnswersFalse) {
  const Dict old = {{"UD_USER_ID", "kim"}, {"UD_PUSH_ID", "0a0b"}};
  ASSERT_TRUE(PlistSettingsBackend(settingsFile()).save(old));
  const std::string oldBytes = readFile(settingsFile());

  // The broken calls are used only by this backend; the checks below read with the real ones.
  FileSystemCalls calls = FileSystemCalls::real();
  GetParam().breakIt(calls);
  LogCapture log;
  PlistSettingsBackend backend(settingsFile(), calls);
  Dict replacement = old;
  // 100000 bytes needs more than one write, so the partial-write case reaches its failing second
  // call.
  replacement["UD_USER_ID"] = std::string(100000, 'x');  // several writes' worth
  EXPECT_FALSE(backend.save(replacement));

  // The original file must be byte-identical, not merely load as equal.
  EXPECT_EQ(readFile(settingsFile()), oldBytes);
  EXPECT_EQ(PlistSettingsBackend(settingsFile()).load(), old);
  EXPECT_TRUE(othersNextToFile().empty()) << "the temp file is removed";
  EXPECT_FALSE(log.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Invalid, FailingSaveTest,
    ::testing::Values(FailingStep{"OpenFails",
                                  [](FileSystemCalls& c) {
                                    c.open = [](const char*, int, mode_t) {
                                      errno = EACCES;
                                      return -1;
                                    };
                                  }},
                      FailingStep{"WriteFails",
                                  [](FileSystemCalls& c) {
                                    c.write = [](int, const void*, size_t) -> ssize_t {
                                      errno = ENOSPC;
                                      return -1;
                                    };
                                  }},
                      FailingStep{"WriteFailsAfterAPartialWrite",
                                  [](FileSystemCalls& c) {
                                    // The first call writes at most 100 bytes, and every later
                                    // call fails with EIO. That leaves part of the content in the
                                    // temp file when the save gives up.
                                    c.write = [calls = 0](int fd, const void* data,
                                                          size_t size) mutable {
                                      if (++calls > 1) {
                                        errno = EIO;
                                        return ssize_t{-1};
                                      }
                                      return ::write(fd, data, size < 100 ? size : 100);
                                    };
                                  }},
                      FailingStep{"WriteMakesNoProgress",
                                  [](FileSystemCalls& c) {
                                    // A write that reports 0 bytes without an error must end in
                                    // failure; otherwise this test would hang.
                                    c.write = [](int, const void*, size_t) { return ssize_t{0}; };
                                  }},
                      FailingStep{"FileFsyncFails",
                                  [](FileSystemCalls& c) {
                                    c.fsync = [](int) {
                                      errno = EIO;
                                      return -1;
                                    };
                                  }},
                      FailingStep{"CloseFails",
                                  [](FileSystemCalls& c) {
                                    // The descriptor really is closed before reporting EIO, so the
                                    // failure is only in what close returns.
                                    c.close = [](int fd) {
                                      ::close(fd);
                                      errno = EIO;
                                      return -1;
                                    };
                                  }},
                      FailingStep{"RenameFails",
                                  [](FileSystemCalls& c) {
                                    // EXDEV is what rename reports across file systems, so the
                                    // temp file cannot be moved into place.
                                    c.rename = [](const char*, const char*) {
                                      errno = EXDEV;
                                      return -1;
                                    };
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlistSettingsBackendTest, WritesAreRetriedAfterAnInterruption) {
  FileSystemCalls calls = FileSystemCalls::real();
  // The first call is interrupted with EINTR and must be retried rather than treated as a failure.
  calls.write = [interrupted = false](int fd, const void* data, size_t size) mutable {
    if (!interrupted) {
      interrupted = true;
      errno = EINTR;
      return ssize_t{-1};
    }
    // Chunks of 7 bytes can cut the 3-byte UTF-8 characters of "확인" between two writes; the loaded
    // result must still match.
    return ::write(fd, data, size < 7 ? size : 7);  // and short ones continue
  };
  const Dict contents = {{"korean", "확인"}, {"n", 12}};
  ASSERT_TRUE(PlistSettingsBackend(settingsFile(), calls).save(contents));
  EXPECT_EQ(PlistSettingsBackend(settingsFile()).load(), contents);
}

TEST_F(PlistSettingsBackendTest, FolderFsyncFailureIsReportedWithTheNewFileInPlace) {
  ASSERT_TRUE(PlistSettingsBackend(settingsFile()).save({{"k", "old"}}));
  FileSystemCalls calls = FileSystemCalls::real();
  calls.fsync = [count = 0](int fd) mutable {
    // With count 2, the file's own fsync succeeds and the folder's fsync after the rename fails.
    // The new content is therefore already in place, yet save reports false.
    if (++count == 2) {  // the first is the file's, the second the folder's
      errno = EIO;
      return -1;
    }
    return ::fsync(fd);
  };
  LogCapture log;
  EXPECT_FALSE(PlistSettingsBackend(settingsFile(), calls).save({{"k", "new"}}));
  EXPECT_TRUE(log.contains("fsync of folder"));
  EXPECT_EQ(PlistSettingsBackend(settingsFile()).load(), (Dict{{"k", "new"}}));
  EXPECT_TRUE(othersNextToFile().empty());
}

TEST_F(PlistSettingsBackendTest, FolderThatCannotBeCreatedFailsTheSave) {
  // A regular file named Library blocks creating the folder. The save must fail without
  // overwriting that file.
  writeFile(dataDir() + "/Library", "a file where the folder should be");
  LogCapture log;
  EXPECT_FALSE(PlistSettingsBackend(settingsFile()).save({{"k", "v"}}));
  EXPECT_EQ(readFile(dataDir() + "/Library"), "a file where the folder should be");
  EXPECT_FALSE(log.lines().empty());
}

}  // namespace
}  // namespace corva
