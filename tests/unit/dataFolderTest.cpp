// A data folder that cannot be written: the user is told once, over the main screen, and the
// device identifier stays the same from launch to launch without a keychain to keep it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/appDelegate.h"
#include "platform/atomicFile.h"
#include "services/globalObject.h"
#include "services/safeLauncher.h"
#include "support/fakeHttp.h"
#include "support/fakeImageCodec.h"
#include "support/fakes.h"
#include "ui/uiAlertController.h"
#include "ui/uiTabBarController.h"
#include "ui/uiWindow.h"

namespace corva {
namespace {

constexpr const char* kMachineId = "3d1219c7c4c5404aaa1f6d2a48adfda4";

class StorageNoticeTest : public test::AppTest {
 protected:
  StorageNoticeTest() {
    window = std::make_shared<UIWindow>(Rect{0, 0, 375, 667});
    window->makeKeyAndVisible();
    window->setRootViewController(std::make_shared<UIViewController>());  // the intro
    GlobalObject::sharedInstance();  // the app's state store watches every save
  }
  // The alerts presented over the root, front-most last.
  std::vector<UIAlertController*> alerts() {
    std::vector<UIAlertController*> found;
    for (UIViewController* c = window->rootViewController()->presentedViewController(); c;
         c = c->presentedViewController()) {
      if (auto* alert = dynamic_cast<UIAlertController*>(c)) found.push_back(alert);
    }
    return found;
  }
  void showMain() { window->setRootViewController(std::make_shared<UITabBarController>()); }

  std::shared_ptr<UIWindow> window;
};

TEST_F(StorageNoticeTest, ShownOnceOverTheMainScreenWithItsOwnText) {
  noteWriteFailure("/data/Library/Preferences/settings.plist");
  queue.advance(std::chrono::seconds(5));
  EXPECT_TRUE(alerts().empty()) << "never over the start-up gate";

  showMain();
  queue.advance(std::chrono::seconds(1));
  auto shown = alerts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]->title(), "");
  EXPECT_EQ(shown[0]->message(), "설정을 저장할 수 없습니다. 저장 공간을 확인해 주세요.");
  ASSERT_EQ(shown[0]->actions().size(), 1u);
  EXPECT_EQ(shown[0]->actions()[0].title, "확인");

  shown[0]->press(0);
  EXPECT_TRUE(alerts().empty());
  // Later failures of the same run say nothing more.
  noteWriteFailure("/data/Documents/new_splash.png");
  noteWriteFailure("/data/Library/Preferences/settings.plist");
  queue.advance(std::chrono::seconds(30));
  EXPECT_TRUE(alerts().empty());
  EXPECT_EQ(queue.pending(), 0u) << "nothing keeps looking";
}

// The control: saves that work never show it, and a failure before the state store existed is
// still told once it does.
TEST_F(StorageNoticeTest, NothingWithoutAFailureAndAnEarlierFailureIsNotLost) {
  showMain();
  char folder[] = "/tmp/corvamall-notice-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  ASSERT_TRUE(writeFileAtomically(std::string(folder) + "/ok", "saved"));
  queue.advance(std::chrono::seconds(5));
  EXPECT_TRUE(alerts().empty());
  std::filesystem::remove_all(folder);

  // A failure before the state store exists is told once it does.
  GlobalObject::killInstance();
  noteWriteFailure("/data/Library/Keychains/Corvadin.secret");
  queue.advance(std::chrono::seconds(5));
  EXPECT_TRUE(alerts().empty()) << "nobody listens yet";
  GlobalObject::sharedInstance();
  queue.advance(std::chrono::seconds(1));
  EXPECT_EQ(alerts().size(), 1u);
}

// --- the derived identifier ---

TEST(DerivedDeviceIdentifierTest, StableUuidPerMachineAppAndFolder) {
  auto id = GlobalObject::deriveDeviceIdentifier(kMachineId, "com.corvatrade.corvamall", "/d/a");
  ASSERT_TRUE(id);
  ASSERT_EQ(id->size(), 36u);
  for (size_t i = 0; i < id->size(); ++i) {
    char c = (*id)[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(c, '-') << *id;
    } else {
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << *id;
    }
  }
  EXPECT_EQ((*id)[14], '8') << "a version-8 (application-made) UUID";
  EXPECT_NE(std::string("89AB").find((*id)[19]), std::string::npos) << "the standard variant";

  EXPECT_EQ(GlobalObject::deriveDeviceIdentifier(kMachineId, "com.corvatrade.corvamall", "/d/a"),
            id)
      << "the same next launch";
  const std::vector<std::optional<std::string>> others = {
      GlobalObject::deriveDeviceIdentifier("3d1219c7c4c5404aaa1f6d2a48adfda5",
                                           "com.corvatrade.corvamall", "/d/a"),
      GlobalObject::deriveDeviceIdentifier(kMachineId, "com.corvatrade.other", "/d/a"),
      GlobalObject::deriveDeviceIdentifier(kMachineId, "com.corvatrade.corvamall", "/d/b"),
      // The separator keeps the app id and the folder apart.
      GlobalObject::deriveDeviceIdentifier(kMachineId, "com.corvatrade.corvamall/d", "/a"),
  };
  for (const auto& other : others) {
    ASSERT_TRUE(other);
    EXPECT_NE(other, id);
  }
}

TEST(DerivedDeviceIdentifierTest, NoMachineIdNoIdentifier) {
  for (const std::string& bad : {std::string(), std::string(31, 'a'), std::string(33, 'a'),
                                 std::string("3d1219c7c4c5404aaa1f6d2a48adfdzz")}) {
    EXPECT_EQ(GlobalObject::deriveDeviceIdentifier(bad, "com.corvatrade.corvamall", "/d"),
              std::nullopt)
        << bad;
  }
}

class DerivedIdentifierLaunchTest : public test::AppTest {
 protected:
  std::string machineIdFile(const std::string& contents) {
    std::string path = m_folder + "/machine-id";
    std::ofstream(path) << contents;
    return path;
  }
  void SetUp() override {
    char folder[] = "/tmp/corvamall-machine-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    m_folder = folder;
  }
  void TearDown() override { std::filesystem::remove_all(m_folder); }
  std::string m_folder;
};

TEST_F(DerivedIdentifierLaunchTest, TheFileAndTheInstalledServicesGiveTheIdentifier) {
  services.paths.dataDir = "/home/kim/.local/share/corvamall";
  auto fromFile =
      GlobalObject::derivedDeviceIdentifier(machineIdFile(std::string(kMachineId) + "\n"));
  EXPECT_EQ(fromFile, GlobalObject::deriveDeviceIdentifier(kMachineId, "com.corvatrade.corvamall",
                                                           "/home/kim/.local/share/corvamall"));
  EXPECT_EQ(GlobalObject::derivedDeviceIdentifier(m_folder + "/missing"), std::nullopt);
  EXPECT_EQ(GlobalObject::derivedDeviceIdentifier(machineIdFile("uninitialized\n")), std::nullopt);
}

// The launch: a keychain that takes no item gets the derived identifier (the same each launch);
// one that cannot be read keeps the one-run identifier and stores nothing.
TEST_F(DerivedIdentifierLaunchTest, LaunchUsesTheDerivedIdentifierOnlyWhenNothingKeepsOne) {
  struct RejectingKeychain : KeychainItemStore {
    KeychainRead read(const std::string&) override { return KeychainRead::absent(); }
    bool setSecretText(const std::string&, const std::string&) override { return false; }
  } rejecting;
  auto launch = [&](KeychainItemStore& store, const std::string& vendorId) {
    restart();
    services.keychain = &store;
    device.nextVendorId = vendorId;
    AppDelegate app(services);
    app.didFinishLaunchingWithOptions({});
    return GlobalObject::sharedInstance()->getShareDataForKey("SD_UDID");
  };
  auto derived = GlobalObject::derivedDeviceIdentifier();
  if (!derived) GTEST_SKIP() << "this machine has no /etc/machine-id";

  EXPECT_EQ(launch(rejecting, "AAAAAAAA-0000-0000-0000-000000000001"), *derived);
  EXPECT_EQ(launch(rejecting, "AAAAAAAA-0000-0000-0000-000000000002"), *derived);

  // Controls: a keychain that keeps items stores the new identifier; one that cannot be read
  // gives this run's identifier and is left alone.
  EXPECT_EQ(launch(keychain, "BBBBBBBB-0000-0000-0000-000000000001"),
            "BBBBBBBB-0000-0000-0000-000000000001");
  test::FakeKeychain locked;
  locked.unreadable = "locked";
  EXPECT_EQ(launch(locked, "CCCCCCCC-0000-0000-0000-000000000001"),
            "CCCCCCCC-0000-0000-0000-000000000001");
  EXPECT_EQ(locked.writes, 0);
}

// --- bounded growth ---

class BoundedGrowthTest : public test::AppTest {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/corvamall-bounds-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    m_folder = folder;
    services.paths.dataDir = m_folder;
  }
  void TearDown() override { std::filesystem::remove_all(m_folder); }
  void write(const std::string& path, size_t size) {
    std::ofstream(path) << std::string(size, 'x');
  }
  // Sets the file's last use `age` seconds before now.
  void usedAgo(const std::string& path, int age) {
    auto when = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age);
    std::filesystem::last_write_time(path, when);
  }
  std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string m_folder;
};

TEST_F(BoundedGrowthTest, ANewLogFileKeepsTheLastTwentyAndNothingElseIsTouched) {
  const std::string documents = m_folder + "/Documents";
  std::filesystem::create_directories(documents);
  std::vector<std::string> logs;
  for (int i = 0; i < 25; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "202512%02d101010.txt", i + 1);
    logs.push_back(name);
    write(documents + "/" + name, 10);
  }
  // Not log files: other names, a log-like folder, a file named like a log but longer.
  write(documents + "/new_splash.png", 10);
  write(documents + "/global_info.plist", 10);
  write(documents + "/2025120110101.txt", 10);
  std::filesystem::create_directories(documents + "/20251201101010.txt.d");

  settings->stored["UD_LOG_FLAG"] = "20251231235959";
  restart();
  GlobalObject::writeLog("first entry of this launch");
  GlobalObject::writeLog("second entry");

  std::vector<std::string> expected(logs.end() - 19, logs.end());
  expected.insert(expected.end(), {"20251231235959.txt", "new_splash.png", "global_info.plist",
                                   "2025120110101.txt", "20251201101010.txt.d"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(documents), expected);
  std::ifstream current(documents + "/20251231235959.txt");
  std::string text((std::istreambuf_iterator<char>(current)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "first entry of this launch\n\nsecond entry\n\n");

  // The control: with fewer than twenty, nothing goes.
  GlobalObject::pruneLogFiles(documents, "20251231235959.txt");
  EXPECT_EQ(names(documents), expected);
}

TEST_F(BoundedGrowthTest, TheImageCacheDropsTheLeastRecentlyUsedBeyondItsCap) {
  const std::string cache = m_folder + "/tmp/ImageCache";
  std::filesystem::create_directories(cache);
  auto file = [&](char c) { return cache + "/" + std::string(32, c); };
  // Oldest use first: a (40 s ago), b (30 s), c (20 s), d (just written, 10 s by its clock).
  write(file('a'), 400);
  usedAgo(file('a'), 40);
  write(file('b'), 400);
  usedAgo(file('b'), 30);
  write(file('c'), 400);
  usedAgo(file('c'), 20);
  write(cache + "/notes.txt", 5000);  // not a cache file: never counted nor removed
  usedAgo(cache + "/notes.txt", 100);

  GlobalObject::touchCacheFile(file('a'));  // a hit: now the most recently used
  write(file('d'), 400);
  usedAgo(file('d'), 50);  // even an old time does not remove what was just stored
  GlobalObject::trimImageCache(cache, 1000, file('d'));

  EXPECT_EQ(names(cache),
            (std::vector<std::string>{std::string(32, 'a'), std::string(32, 'd'), "notes.txt"}));
  // The control: under the cap nothing goes.
  GlobalObject::trimImageCache(cache, 1000, file('d'));
  EXPECT_EQ(names(cache).size(), 3u);
}

// On the desktop the log files and the image cache have folders of their own: they are written,
// pruned and trimmed there, and the data folder gets none of them.
TEST_F(BoundedGrowthTest, LogsAndImagesKeepToTheirOwnFoldersAndTheirBounds) {
  test::FakeHttp http{queue};
  test::FakeImageCodec codec;
  services.http = &http;
  services.imageCodec = &codec;
  services.paths.logDir = m_folder + "/state/corvamall";
  services.paths.imageCacheDir = m_folder + "/cache/corvamall/ImageCache";
  const std::string& logs = services.paths.logDir;
  const std::string& images = services.paths.imageCacheDir;
  std::filesystem::create_directories(logs);
  for (int i = 0; i < 25; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "202512%02d101010.txt", i + 1);
    write(logs + "/" + name, 10);
  }
  settings->stored["UD_LOG_FLAG"] = "20251231235959";
  restart();
  GlobalObject::writeLog("an entry");
  auto kept = names(logs);
  ASSERT_EQ(kept.size(), GlobalObject::kKeptLogFiles);
  EXPECT_EQ(kept.front(), "20251207101010.txt") << "the oldest went";
  EXPECT_EQ(kept.back(), "20251231235959.txt");

  // A cache full to its cap (a sparse file: its size, not the disk, is what counts).
  std::filesystem::create_directories(images);
  const std::string old = images + "/" + std::string(32, 'a');
  write(old, 0);
  std::filesystem::resize_file(old, GlobalObject::kImageCacheBytes);
  usedAgo(old, 60);
  const std::string url = "https://m.corvadin.co.kr/images/b.png";
  http.answer(url, test::reply(200, "IMG:png:2x2"));
  EXPECT_TRUE(GlobalObject::loadImageURLCacheSync(url));
  EXPECT_EQ(names(images), std::vector<std::string>{GlobalObject::md5(url)})
      << "stored in its folder, and the cap made room";

  EXPECT_EQ(names(m_folder), (std::vector<std::string>{"cache", "state"}))
      << "nothing in the data folder";
}

TEST_F(BoundedGrowthTest, AnImageCacheFolderTheCacheMakesIsPrivate) {
  test::FakeHttp http{queue};
  test::FakeImageCodec codec;
  services.http = &http;
  services.imageCodec = &codec;
  services.paths.imageCacheDir = m_folder + "/cache/corvamall/ImageCache";
  const std::string url = "https://m.corvadin.co.kr/images/c.png";
  http.answer(url, test::reply(200, "IMG:png:1x1"));
  EXPECT_TRUE(GlobalObject::loadImageURLCacheSync(url));
  for (const std::string& folder :
       {m_folder + "/cache", m_folder + "/cache/corvamall", services.paths.imageCacheDir}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  // The control: without a folder of its own the cache stays in the data folder's tmp.
  services.paths.imageCacheDir.clear();
  EXPECT_TRUE(GlobalObject::loadImageURLCacheSync(url));
  EXPECT_TRUE(std::filesystem::exists(m_folder + "/tmp/ImageCache/" + GlobalObject::md5(url)));
}

// The record of hand-offs keeps the last ones; a late answer lands on its own entry, or nowhere
// once its entry has left.
TEST(HandOffRecordTest, KeepsTheLastHundredAndLateAnswersFindTheirOwnEntry) {
  struct Holding : UrlLauncher {
    void openURL(const std::string&, std::function<void(bool)> completion) override {
      pending.push_back(std::move(completion));
    }
    std::vector<std::function<void(bool)>> pending;
  } platform;
  SafeLauncher launcher(platform);
  const size_t total = SafeLauncher::kKeptHandOffs + 5;
  for (size_t i = 0; i < total; ++i) launcher.openURL("https://h/" + std::to_string(i), nullptr);
  ASSERT_EQ(launcher.opened().size(), SafeLauncher::kKeptHandOffs);
  EXPECT_EQ(launcher.opened().front().url, "https://h/5");
  EXPECT_EQ(launcher.opened().back().url, "https://h/" + std::to_string(total - 1));

  int answered = 0;
  platform.pending[2] = [&, inner = std::move(platform.pending[2])](bool ok) {
    ++answered;
    inner(ok);
  };
  platform.pending[2](true);  // its entry has left the record
  platform.pending[7](true);
  platform.pending[total - 1](false);
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(launcher.opened()[2].url, "https://h/7");
  EXPECT_EQ(launcher.opened()[2].result, true);
  EXPECT_EQ(launcher.opened().back().result, false);
  for (size_t i = 0; i < launcher.opened().size(); ++i) {
    if (i != 2 && i + 1 != launcher.opened().size()) {
      EXPECT_FALSE(launcher.opened()[i].result) << i;
    }
  }
}

}  // namespace
}  // namespace corva
