// Where the desktop app keeps its files, and the one-time move out of the old one-folder layout,
// on real files in a temporary folder.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "desktop/desktopFolders.h"
#include "support/appProcess.h"
#include "support/fakes.h"

namespace corva {
namespace {

namespace fs = std::filesystem;

// Answers only from the given map, which the lambda copies so the lookup outlives the caller's
// map; a name not in it is absent, which the cases use for a variable that is not set.
Environment fixedEnvironment(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// With a data folder given, the environment is ignored and everything sits in that one folder;
// without one, each XDG variable that holds an absolute path gets a corvamall folder under it, and
// the rest fall back to the defaults under HOME.
TEST(DesktopFolderChoiceTest, DataDirOptionOrTheXdgFolders) {
  // HOME is set here too, so the first case shows the option wins even when every variable is
  // usable.
  const std::map<std::string, std::string> allSet = {{"HOME", "/home/kim"},
                                                     {"XDG_DATA_HOME", "/x/data"},
                                                     {"XDG_CACHE_HOME", "/x/cache"},
                                                     {"XDG_STATE_HOME", "/x/state"}};
  // The expected answer whenever no XDG variable is usable; three cases share it.
  const DesktopFolders atHome = {.data = "/home/kim/.local/share/corvamall",
                                 .logs = "/home/kim/.local/state/corvamall",
                                 .imageCache = "/home/kim/.cache/corvamall/ImageCache",
                                 .engineCache = "/home/kim/.cache/corvamall/WebKit"};
  // An absent dataDir stands for a command line without the option.
  struct Case {
    const char* name;
    std::optional<std::string> dataDir;
    std::map<std::string, std::string> env;
    DesktopFolders expected;
  } cases[] = {
      {"--data-dir: everything in it, whatever XDG says",
       "/t/d",
       allSet,
       {.data = "/t/d",
        .logs = "/t/d/Documents",
        .imageCache = "/t/d/tmp/ImageCache",
        .engineCache = "/t/d/Library/Caches/WebKit"}},
      {"--data-dir naming the default folder is still one folder",
       "/home/kim/.local/share/corvamall",
       {{"HOME", "/home/kim"}},
       oneFolderLayout("/home/kim/.local/share/corvamall")},
      {"the XDG variables set",
       std::nullopt,
       allSet,
       {.data = "/x/data/corvamall",
        .logs = "/x/state/corvamall",
        .imageCache = "/x/cache/corvamall/ImageCache",
        .engineCache = "/x/cache/corvamall/WebKit"}},
      {"unset: the defaults under HOME", std::nullopt, {{"HOME", "/home/kim"}}, atHome},
      {"empty counts as unset",
       std::nullopt,
       {{"HOME", "/home/kim"},
        {"XDG_DATA_HOME", ""},
        {"XDG_CACHE_HOME", ""},
        {"XDG_STATE_HOME", ""}},
       atHome},
      {"relative counts as unset",
       std::nullopt,
       {{"HOME", "/home/kim"},
        {"XDG_DATA_HOME", "data"},
        {"XDG_CACHE_HOME", "./cache"},
        {"XDG_STATE_HOME", "state/"}},
       atHome},
      {"only the cache folder set",
       std::nullopt,
       {{"HOME", "/home/kim"}, {"XDG_CACHE_HOME", "/var/cache/kim"}},
       {.data = "/home/kim/.local/share/corvamall",
        .logs = "/home/kim/.local/state/corvamall",
        .imageCache = "/var/cache/kim/corvamall/ImageCache",
        .engineCache = "/var/cache/kim/corvamall/WebKit"}},
  };
  // Fields are compared one by one, so a failure names the folder that differs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopFolders got = chooseDesktopFolders(c.dataDir, fixedEnvironment(c.env));
    EXPECT_EQ(got.data, c.expected.data);
    EXPECT_EQ(got.logs, c.expected.logs);
    EXPECT_EQ(got.imageCache, c.expected.imageCache);
    EXPECT_EQ(got.engineCache, c.expected.engineCache);
  }
}

// Setting HOME shows the variable is read; unsetting it shows the fallback to the password entry
// of the real user id.
TEST(DesktopFolderChoiceTest, TheProcessEnvironmentFindsHomeWithoutHome) {
  const char* saved = std::getenv("HOME");
  // getenv's pointer may not survive the setenv below, so the value is copied first.
  std::string savedHome = saved ? saved : "";
  ::setenv("HOME", "/somewhere/else", 1);
  EXPECT_EQ(processEnvironment()("HOME"), "/somewhere/else");
  ::unsetenv("HOME");
  // Looked up while HOME is unset, so both sides of the comparison below come from the same state.
  struct passwd* entry = ::getpwuid(::getuid());
  auto home = processEnvironment()("HOME");
  // HOME is restored before any expectation, so a failure here cannot leave the process without
  // it.
  if (saved) ::setenv("HOME", savedHome.c_str(), 1);
  if (entry) {
    EXPECT_EQ(home, std::string(entry->pw_dir));
  } else {
    EXPECT_EQ(home, std::nullopt) << "no user entry, no home";
  }
  // A name set nowhere, in the environment or by a fallback, is absent.
  EXPECT_EQ(processEnvironment()("CORVAMALL_NO_SUCH_VARIABLE"), std::nullopt);
}

// A data folder in the old layout, and the XDG folders beside it.
class FolderMoveTest : public ::testing::Test {
 protected:
  // wanted comes from the same chooser with every XDG variable under the temporary root; old is
  // the one-folder layout inside wanted.data, so both layouts share a file system and a move
  // between them is a rename. dir is declared before wanted and old, so root() is valid here;
  // reordering the members would break that.
  FolderMoveTest()
      : wanted(chooseDesktopFolders(std::nullopt,
                                    fixedEnvironment({{"HOME", root() + "/home"},
                                                      {"XDG_DATA_HOME", root() + "/data"},
                                                      {"XDG_CACHE_HOME", root() + "/cache"},
                                                      {"XDG_STATE_HOME", root() + "/state"}}))),
        old(oneFolderLayout(wanted.data)) {}

  // The test's temporary folder; every path the tests use lies under it.
  std::string root() const { return dir.path(); }
  // Parent folders are made first, and the mode is set afterwards with chmod, which the umask does
  // not affect, so the file ends up with exactly the mode given.
  void write(const std::string& path, const std::string& contents, mode_t mode = 0600) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << contents;
    ::chmod(path.c_str(), mode);
  }
  // What an earlier version left in the data folder.
  void plantOldLayout() {
    // Two log files with fourteen-digit names; the splash, the plist and the thirteen-digit name
    // below are planted to show that they stay where they are.
    write(old.logs + "/20251201101010.txt", "first launch\n\n");
    write(old.logs + "/20251202101010.txt", "second launch\n\n");
    write(old.logs + "/new_splash.png", "splash");
    write(old.logs + "/global_info.plist", "plist");
    // One digit short of the two names above, so the move leaves it.
    write(old.logs + "/2025120110101.txt", "not a log file's name");
    write(old.imageCache + "/" + std::string(32, 'a'), "image a");
    // The one file with mode 0644, against 0600 for the rest, so a copy that drops modes would
    // show.
    write(old.imageCache + "/" + std::string(32, 'b'), "image b", 0644);
    write(old.engineCache + "/WebKitCache/Version 16/salt", "salt");
    write(old.engineCache + "/WebKitCache/Version 16/Records/0A/Resource/1F", "record");
    // Under wanted.data but outside every moved folder, so these two files stay where they are in
    // every test.
    write(wanted.data + "/Library/WebKit/localstorage/site.localstorage", "site data");
    write(wanted.data + "/Library/Preferences/com.corvatrade.corvamall.plist", "settings");
  }
  // Every file under the root: path relative to it → contents.
  std::map<std::string, std::string> files() const {
    // Keys are relative to the root, so the old and new places compare in one map; only regular
    // files are listed, so emptied folders do not show.
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root())) {
      if (entry.is_regular_file()) {
        found[fs::relative(entry.path(), root()).string()] = test::readFile(entry.path());
      }
    }
    return found;
  }
  // The contents alone, sorted: nothing lost whatever the names became.
  std::multiset<std::string> contents() const {
    std::multiset<std::string> all;
    for (const auto& [path, data] : files()) all.insert(data);
    return all;
  }
  // Relative to the root, matching the keys of files().
  std::string rel(const std::string& path) const { return fs::relative(path, root()).string(); }
  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    // lstat reports a link's own mode; 07777 keeps the permission and special bits and drops the
    // file type. A missing path gives 0, which no expected mode equals.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  test::TempDir dir;
  DesktopFolders wanted;
  DesktopFolders old;
};

TEST_F(FolderMoveTest, TheFirstStartMovesTheOldLayoutAndTheNextMovesNothing) {
  plantOldLayout();
  // The snapshot the expected map is derived from.
  const auto before = files();
  test::LogCapture log;
  // The folders in use; equal to wanted only when every item moved.
  DesktopFolders used = settleDesktopFolders(wanted, old);
  EXPECT_EQ(used, wanted);

  // expected is before with each moved file's key renamed and its contents kept.
  std::map<std::string, std::string> expected = before;
  auto moved = [&](const std::string& from, const std::string& to) {
    expected[rel(to)] = expected.at(rel(from));
    expected.erase(rel(from));
  };
  // Only these two names move; the splash, the plist and the thirteen-digit file stay in old.logs,
  // which is why the log below counts 2 entries.
  moved(old.logs + "/20251201101010.txt", wanted.logs + "/20251201101010.txt");
  moved(old.logs + "/20251202101010.txt", wanted.logs + "/20251202101010.txt");
  for (char c : {'a', 'b'}) {
    moved(old.imageCache + "/" + std::string(32, c), wanted.imageCache + "/" + std::string(32, c));
  }
  for (const char* file :
       {"/WebKitCache/Version 16/salt", "/WebKitCache/Version 16/Records/0A/Resource/1F"}) {
    moved(old.engineCache + file, wanted.engineCache + file);
  }
  EXPECT_EQ(files(), expected);
  EXPECT_EQ(modeOf(wanted.imageCache + "/" + std::string(32, 'b')), 0644u) << "modes kept";
  // old.imageCache is data/tmp/ImageCache: emptied by the move, it goes, while tmp itself stays.
  // Library/Caches goes with the emptied WebKit folder, while Library stays because it still holds
  // WebKit and Preferences.
  EXPECT_FALSE(fs::exists(old.imageCache)) << "the emptied folders go";
  EXPECT_FALSE(fs::exists(wanted.data + "/Library/Caches"));
  EXPECT_TRUE(fs::is_directory(wanted.data + "/tmp")) << "only what the move emptied";
  EXPECT_TRUE(
      log.contains("corvamall: moved " + old.logs + " to " + wanted.logs + " (entries: 2)"));
  // Folders the app makes are private; the new ones here were all made by it.
  for (const std::string& folder : {root() + "/cache", root() + "/cache/corvamall",
                                    wanted.imageCache, root() + "/state", wanted.logs}) {
    // root()/data is not checked: the old layout was planted inside it before the move.
    EXPECT_EQ(modeOf(folder), 0700u) << folder;
  }

  // The next start: nothing left to move, nothing changes.
  const auto settled = files();
  test::LogCapture again;
  // A second start finds nothing in the old places and leaves every file as it was.
  EXPECT_EQ(settleDesktopFolders(wanted, old), wanted);
  EXPECT_EQ(files(), settled);
  EXPECT_FALSE(again.contains("moved"));

  // The control: what an older version writes to the old places later is moved on the start
  // after it.
  write(old.logs + "/20251203101010.txt", "third launch, older version\n\n");
  // The new log file is the only thing to move, and it moves.
  EXPECT_EQ(settleDesktopFolders(wanted, old), wanted);
  EXPECT_EQ(test::readFile(wanted.logs + "/20251203101010.txt"), "third launch, older version\n\n");
  EXPECT_FALSE(fs::exists(old.logs + "/20251203101010.txt"));
}

TEST_F(FolderMoveTest, ANameTakenInTheNewPlaceLosesNothing) {
  plantOldLayout();
  // Left there by an earlier start of this version (and then an older version ran again).
  write(wanted.logs + "/20251201101010.txt", "already here");
  write(wanted.imageCache + "/" + std::string(32, 'a'), "newer image a");
  write(wanted.imageCache + "/" + std::string(32, 'a') + ".old", "an earlier clash");
  write(wanted.engineCache + "/WebKitCache/Version 16/salt", "newer salt");
  write(wanted.engineCache + "/WebKitCache/Version 16/Records/0B/Resource/2F", "newer record");
  // Contents only, since several files end up under new names.
  const auto before = contents();

  test::LogCapture log;
  EXPECT_EQ(settleDesktopFolders(wanted, old), wanted);
  EXPECT_EQ(contents(), before) << "every file's contents are still there";
  const std::string a = wanted.imageCache + "/" + std::string(32, 'a');
  EXPECT_EQ(test::readFile(wanted.logs + "/20251201101010.txt"), "already here");
  EXPECT_EQ(test::readFile(wanted.logs + "/20251201101010.txt.old"), "first launch\n\n");
  EXPECT_EQ(test::readFile(a), "newer image a");
  EXPECT_EQ(test::readFile(a + ".old"), "an earlier clash");
  // .old is taken as well, so the old file becomes .old-2.
  EXPECT_EQ(test::readFile(a + ".old-2"), "image a");
  // Folders are merged name by name.
  const std::string version = wanted.engineCache + "/WebKitCache/Version 16";
  // The folders merge by name: the clashing salt gets a suffix, and record 0A joins 0B beside it.
  EXPECT_EQ(test::readFile(version + "/salt"), "newer salt");
  EXPECT_EQ(test::readFile(version + "/salt.old"), "salt");
  EXPECT_EQ(test::readFile(version + "/Records/0A/Resource/1F"), "record");
  EXPECT_EQ(test::readFile(version + "/Records/0B/Resource/2F"), "newer record");
  // Removed once everything in it has moved.
  EXPECT_FALSE(fs::exists(old.engineCache));
  EXPECT_TRUE(log.contains("was taken; kept"));
}

// A rename that fails (a seam: a file the user cannot move) keeps that item in its old place
// for the run, with everything in it; the other items move; the next start finishes.
TEST_F(FolderMoveTest, AFailedMoveLeavesTheOldPlaceInUse) {
  plantOldLayout();
  const auto before = contents();
  const std::string stuck = old.imageCache + "/" + std::string(32, 'b');
  // The real file operations; only rename is replaced below.
  FileMoves failing = FileMoves::system();
  // The wrapper captures the real rename by value and fails only for the stuck file, with EACCES;
  // every other rename goes through.
  failing.rename = [real = failing.rename, stuck](const std::string& from, const std::string& to) {
    return from == stuck ? EACCES : real(from, to);
  };
  test::LogCapture log;
  DesktopFolders used = settleDesktopFolders(wanted, old, failing);
  // The image cache has a file that cannot move, so its old folder stays in use for this run,
  // while logs and the engine cache move.
  EXPECT_EQ(used.imageCache, old.imageCache);
  EXPECT_EQ(used.logs, wanted.logs);
  EXPECT_EQ(used.engineCache, wanted.engineCache);
  EXPECT_EQ(contents(), before);
  EXPECT_EQ(test::readFile(stuck), "image b");
  EXPECT_TRUE(log.contains("some files stay in " + old.imageCache + "; it stays in use"));
  // pathsFor takes the folders in use, so the app reads the image cache from where the files still
  // are.
  EXPECT_EQ(pathsFor(used).imageCache(), old.imageCache);

  // The control: the same layout with moves that work ends in the new place.
  EXPECT_EQ(settleDesktopFolders(wanted, old), wanted);
  EXPECT_EQ(test::readFile(wanted.imageCache + "/" + std::string(32, 'b')), "image b");
  EXPECT_FALSE(fs::exists(old.imageCache));
  EXPECT_EQ(contents(), before);
}

// No seam here: a file stands where the cache folder should be made.
TEST_F(FolderMoveTest, ANewFolderThatCannotBeMadeKeepsTheOldOne) {
  plantOldLayout();
  // A regular file named cache, so neither cache folder can be made under it, while the state
  // folder is unaffected.
  write(root() + "/cache", "a file, not a folder");
  const auto before = files();
  test::LogCapture log;
  DesktopFolders used = settleDesktopFolders(wanted, old);
  EXPECT_EQ(used.imageCache, old.imageCache);
  EXPECT_EQ(used.engineCache, old.engineCache);
  EXPECT_EQ(used.logs, wanted.logs) << "the state folder is fine";
  EXPECT_TRUE(log.contains("cannot create " + wanted.engineCache + "; " + old.engineCache +
                           " stays in use"));
  // Expected: only the two log files change places; everything else, both caches included, is
  // where it was.
  auto expected = before;
  for (const char* name : {"/20251201101010.txt", "/20251202101010.txt"}) {
    expected[rel(wanted.logs + name)] = expected.at(rel(old.logs + name));
    expected.erase(rel(old.logs + name));
  }
  EXPECT_EQ(files(), expected) << "the caches untouched, the log files moved";
}

// Another file system: each file is copied, synced, and only then deleted; modes and links are
// kept. A copy that fails keeps the original whole and leaves no part behind.
TEST_F(FolderMoveTest, AcrossFileSystemsFilesAreCopiedThenDeleted) {
  plantOldLayout();
  // A relative link inside the engine cache, to show that links are kept as links across file
  // systems.
  ASSERT_EQ(::symlink("Version 16", (old.engineCache + "/WebKitCache/current").c_str()), 0);
  const auto before = contents();
  int copies = 0;
  FileMoves across = FileMoves::system();
  // Every rename answers EXDEV, as between two file systems, which forces the copy-then-delete
  // path.
  across.rename = [](const std::string&, const std::string&) { return EXDEV; };
  across.copyFile = [&, real = across.copyFile](const std::string& from, const std::string& to) {
    ++copies;
    return real(from, to);
  };
  EXPECT_EQ(settleDesktopFolders(wanted, old, across), wanted);
  // Six files are copied: two logs, two images, the salt and the record. The link is not counted,
  // so it is made again rather than copied through copyFile.
  EXPECT_EQ(copies, 6);
  EXPECT_EQ(contents(), before);
  EXPECT_EQ(test::readFile(wanted.engineCache + "/WebKitCache/Version 16/Records/0A/Resource/1F"),
            "record");
  EXPECT_EQ(fs::read_symlink(wanted.engineCache + "/WebKitCache/current"), "Version 16");
  // Modes survive the copy: 0600 for a, and 0644 as planted for b.
  EXPECT_EQ(modeOf(wanted.imageCache + "/" + std::string(32, 'a')), 0600u);
  EXPECT_EQ(modeOf(wanted.imageCache + "/" + std::string(32, 'b')), 0644u);
  EXPECT_FALSE(fs::exists(old.imageCache));
  EXPECT_FALSE(fs::exists(old.engineCache));
  EXPECT_FALSE(fs::exists(old.logs + "/20251201101010.txt"));
}

TEST_F(FolderMoveTest, ACopyThatFailsKeepsTheOriginal) {
  plantOldLayout();
  const auto before = contents();
  FileMoves full = FileMoves::system();
  // Renames fail as across file systems, and the copy fails with ENOSPC for the second log file
  // only.
  full.rename = [](const std::string&, const std::string&) { return EXDEV; };
  const std::string victim = old.logs + "/20251202101010.txt";
  full.copyFile = [&, real = full.copyFile](const std::string& from, const std::string& to) {
    return from == victim ? ENOSPC : real(from, to);
  };
  DesktopFolders used = settleDesktopFolders(wanted, old, full);
  // One log file could not move, so the old logs folder stays in use.
  EXPECT_EQ(used.logs, old.logs);
  EXPECT_EQ(test::readFile(victim), "second launch\n\n");
  // No partial copy is left at the target.
  EXPECT_FALSE(fs::exists(wanted.logs + "/20251202101010.txt"));
  EXPECT_EQ(contents(), before);
}

// The same move on a real second file system, where this machine has one (/dev/shm).
TEST_F(FolderMoveTest, ARealSecondFileSystem) {
  // Skipped unless /dev/shm is on another device than the root and is writable.
  struct stat here {
  }, shm{};
  if (::stat(root().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second writable file system at /dev/shm";
  }
  // mkdtemp rewrites the X's in place, so the template is a writable array rather than a string
  // literal.
  char cache[] = "/dev/shm/corvamall-cache-XXXXXX";
  ASSERT_NE(::mkdtemp(cache), nullptr);
  plantOldLayout();
  DesktopFolders elsewhere = wanted;
  elsewhere.imageCache = std::string(cache) + "/corvamall/ImageCache";
  elsewhere.engineCache = std::string(cache) + "/corvamall/WebKit";
  // Only the caches go to the other file system, so the move crosses devices for real rather than
  // through a seam.
  DesktopFolders used = settleDesktopFolders(elsewhere, old);
  EXPECT_EQ(used, elsewhere);
  EXPECT_EQ(test::readFile(elsewhere.imageCache + "/" + std::string(32, 'a')), "image a");
  EXPECT_EQ(test::readFile(elsewhere.engineCache + "/WebKitCache/Version 16/salt"), "salt");
  EXPECT_FALSE(fs::exists(old.imageCache));
  EXPECT_FALSE(fs::exists(old.engineCache));
  // The folder lies outside dir, so it is removed here.
  fs::remove_all(cache);
}

// --data-dir: the folders are the old places, and nothing moves.
TEST_F(FolderMoveTest, OneFolderMovesNothing) {
  plantOldLayout();
  const auto before = files();
  // With the old layout as both wanted and old, nothing moves and no cache or state folder is
  // made.
  EXPECT_EQ(settleDesktopFolders(old, old), old);
  EXPECT_EQ(files(), before);
  EXPECT_FALSE(fs::exists(root() + "/cache"));
  EXPECT_FALSE(fs::exists(root() + "/state"));
  // In the one-folder layout, logs are the documents folder and the image cache lives under tmp.
  Paths paths = pathsFor(old);
  EXPECT_EQ(paths.logs(), paths.documents());
  EXPECT_EQ(paths.imageCache(), paths.tmp() + "/ImageCache");
}

}  // namespace
}  // namespace corva
