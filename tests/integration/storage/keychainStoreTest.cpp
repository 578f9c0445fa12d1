// Keychain item stores: private files always; the Secret Service when a keyring daemon can be
// started on the session bus; and the factory's choice between them.
#include <gio/gio.h>

#include "app/appDelegate.h"
#include "desktop/storage/fileKeychainStore.h"
#include "desktop/storage/keychainStoreFactory.h"
#include "desktop/storage/secretKeychainStore.h"
#include "desktop/storage/stickyKeychainStore.h"
#include "platform/value.h"
#include "services/globalObject.h"
#include "storageTestSupport.h"
#include "support/fakes.h"

namespace corva {
namespace {

using testing::ChildProcess;
using testing::LogCapture;
using testing::modeOf;
using testing::namesIn;
using testing::readFile;
using testing::TempFolder;

const std::string kStoredId = "6F1C2A4E-0B7D-4C39-9E55-2D8A1B3C4D5E";
const std::string kItemText = toXmlPlist(Value(Dict{{"UDID", kStoredId}}));
const std::string kNewId = "99999999-8888-7777-6666-555555555555";

using Status = KeychainRead::Status;

// The app's launch sequence on a real keychain store (the rest on fakes); answers SD_UDID.
class Launch : public test::AppTest {
 public:
  void TestBody() override {}
  std::string run(KeychainItemStore& store, const std::string& vendorId) {
    services.keychain = &store;
    device.nextVendorId = vendorId;
    AppDelegate app(services);
    app.didFinishLaunchingWithOptions({});
    return GlobalObject::sharedInstance()->getShareDataForKey("SD_UDID");
  }
};

bool usesSecretService(KeychainItemStore& store) {
  auto* sticky = dynamic_cast<StickyKeychainStore*>(&store);
  return sticky && sticky->usesSecretService();
}

std::string launchWith(KeychainItemStore& store, const std::string& vendorId = kNewId) {
  return Launch().run(store, vendorId);
}

// What every store must do, run against each kind.
void checkItemRoundTrips(KeychainItemStore& store, const std::string& otherDataDirStoreNote,
                         KeychainItemStore& otherDataDirStore) {
  EXPECT_EQ(store.secretText("Corvadin"), std::nullopt) << "no item yet";

  ASSERT_TRUE(store.setSecretText("Corvadin", kItemText));
  EXPECT_EQ(store.secretText("Corvadin"), kItemText);

  ASSERT_TRUE(store.setSecretText("Corvadin", "기기 식별자 확인"));
  EXPECT_EQ(store.secretText("Corvadin"), "기기 식별자 확인") << "replaced, not added";

  ASSERT_TRUE(store.setSecretText("Other", "other text"));
  EXPECT_EQ(store.secretText("Corvadin"), "기기 식별자 확인") << "items are separate";
  EXPECT_EQ(store.secretText("Other"), "other text");

  EXPECT_EQ(otherDataDirStore.secretText("Corvadin"), std::nullopt) << otherDataDirStoreNote;
}

TEST(FileKeychainStoreTest, ItemsRoundTripPerIdentifierAndDataFolder) {
  TempFolder one;
  TempFolder two;
  FileKeychainStore store(one.path());
  FileKeychainStore otherStore(two.path());
  checkItemRoundTrips(store, "another data folder has its own items", otherStore);
}

TEST(FileKeychainStoreTest, ItemFilesArePrivate) {
  TempFolder folder;
  FileKeychainStore store(folder.path());
  ASSERT_TRUE(store.setSecretText("Corvadin", kItemText));
  EXPECT_EQ(store.itemPath("Corvadin"), folder.path() + "/Library/Keychains/Corvadin.secret");
  EXPECT_EQ(readFile(store.itemPath("Corvadin")), kItemText);
  EXPECT_EQ(modeOf(store.itemPath("Corvadin")), 0600U);
  EXPECT_EQ(modeOf(folder.path() + "/Library/Keychains"), 0700U);
}

TEST(FileKeychainStoreTest, IdentifiersNeverNameAFileOutsideTheFolder) {
  TempFolder folder;
  const std::string keychains = folder.path() + "/Library/Keychains";
  FileKeychainStore store(folder.path());
  const std::vector<std::string> identifiers = {
      "", ".", "..", "../escape", "a/b", "/etc/passwd", "%2E%2E", ".hidden", "한글"};
  for (const auto& id : identifiers) ASSERT_TRUE(store.setSecretText(id, "text of " + id)) << id;

  EXPECT_EQ(namesIn(keychains).size(), identifiers.size()) << "one distinct file each";
  EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"Library"});
  for (const auto& id : identifiers) {
    EXPECT_EQ(std::filesystem::path(store.itemPath(id)).parent_path(), keychains) << id;
    EXPECT_EQ(store.secretText(id), "text of " + id) << id;
  }
}

TEST(KeychainStoreFactoryTest, PicksFilesWithoutAReachableBus) {
  const std::vector<std::string> addresses = {"", "unix:path=/nonexistent/corvamall/bus",
                                              "not an address"};
  TempFolder folder;
  for (const auto& address : addresses) {
    LogCapture log;
    auto store = makeKeychainItemStore(folder.path(), address);
    auto* sticky = dynamic_cast<StickyKeychainStore*>(store.get());
    ASSERT_NE(sticky, nullptr) << address;
    EXPECT_FALSE(sticky->usesSecretService()) << address;
    EXPECT_TRUE(log.contains("Library/Keychains")) << "the choice is logged";
  }
}

// An item file that cannot be read is not an absent item: the launch keeps it.
TEST(FileKeychainStoreTest, AnItemThatCannotBeReadIsNotAbsent) {
  TempFolder folder;
  FileKeychainStore store(folder.path());
  ASSERT_TRUE(store.setSecretText("Corvadin", kItemText));
  const std::string path = store.itemPath("Corvadin");
  // An I/O error that even root gets: the item's name is a folder (holding the real item).
  ASSERT_EQ(::rename(path.c_str(), (path + ".real").c_str()), 0);
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  ASSERT_EQ(::rename((path + ".real").c_str(), (path + "/kept").c_str()), 0);

  KeychainRead read = store.read("Corvadin");
  EXPECT_EQ(read.status, Status::Unreadable);
  EXPECT_NE(read.error.find(path), std::string::npos) << read.error;

  auto sticky = makeKeychainItemStore(folder.path(), "");
  EXPECT_EQ(launchWith(*sticky), kNewId) << "an identifier for this run";
  EXPECT_EQ(readFile(path + "/kept"), kItemText) << "the stored item is untouched";
  EXPECT_TRUE(std::filesystem::is_directory(path));

  // Readable again: the stored identifier is back.
  ASSERT_EQ(::rename((path + "/kept").c_str(), (path + ".real").c_str()), 0);
  ASSERT_EQ(::rmdir(path.c_str()), 0);
  ASSERT_EQ(::rename((path + ".real").c_str(), path.c_str()), 0);
  EXPECT_EQ(launchWith(*sticky), kStoredId);
  EXPECT_EQ(readFile(path), kItemText);
}

// The control: a missing item is absent, and the launch stores the new identifier.
TEST(FileKeychainStoreTest, AMissingItemIsAbsentAndTheLaunchStoresOne) {
  TempFolder folder;
  auto sticky = makeKeychainItemStore(folder.path(), "");
  EXPECT_EQ(sticky->read("Corvadin").status, Status::Absent);
  EXPECT_EQ(launchWith(*sticky), kNewId);
  EXPECT_EQ(sticky->secretText("Corvadin"), toXmlPlist(Value(Dict{{"UDID", kNewId}})));
}

// An item once kept in the Secret Service is not looked for in a file alone.
TEST(StickyKeychainStoreTest, ItemMarkedAsInTheSecretServiceIsUnreadableWithoutIt) {
  TempFolder folder;
  StickyKeychainStore store(folder.path(), nullptr, "the default collection is locked");
  ASSERT_TRUE(std::filesystem::create_directories(folder.path() + "/Library/Keychains"));
  testing::writeFile(store.markerPath("Corvadin"), "");
  KeychainRead read = store.read("Corvadin");
  EXPECT_EQ(read.status, Status::Unreadable);
  EXPECT_NE(read.error.find("the default collection is locked"), std::string::npos);
  EXPECT_FALSE(store.setSecretText("Corvadin", kItemText)) << "never split into a file";
  EXPECT_FALSE(std::filesystem::exists(FileKeychainStore(folder.path()).itemPath("Corvadin")));
  EXPECT_EQ(store.read("Other").status, Status::Absent) << "only the marked item";
}

// Starts gnome-keyring-daemon on the current session bus with a keyring of its own (under the
// test's folder) and ends it afterwards. Skips when there is no bus or the daemon cannot start.
class SecretKeychainStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_bus = sessionBusAddress();
    if (m_bus.empty()) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
    if (nameHasOwner()) GTEST_SKIP() << "a Secret Service already runs on this bus";

    // Before any service runs, the factory must not pick the Secret Service.
    auto before = makeKeychainItemStore(m_home.path() + "/app", m_bus);
    EXPECT_FALSE(usesSecretService(*before));

    const std::string runtime = m_home.path() + "/run";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    if (!startDaemon()) GTEST_SKIP() << "gnome-keyring-daemon could not be started";
    if (!waitForService()) GTEST_SKIP() << "the keyring daemon did not offer an unlocked keyring";
  }

  // The daemon keeps its keyring under the test's folder, so a restart finds the same items.
  bool startDaemon() {
    const std::string home = m_home.path();
    const std::string runtime = home + "/run";
    std::vector<std::string> env = {
        "HOME=" + home,
        "XDG_DATA_HOME=" + home + "/data",
        "XDG_CONFIG_HOME=" + home + "/config",
        "XDG_CACHE_HOME=" + home + "/cache",
        "XDG_RUNTIME_DIR=" + runtime,
        "DBUS_SESSION_BUS_ADDRESS=" + m_bus,
        std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
    };
    // An empty password creates no login keyring, so no default collection: use a fixed one.
    return m_daemon.start({"gnome-keyring-daemon", "--foreground", "--components=secrets",
                           "--unlock", "--control-directory=" + runtime + "/keyring"},
                          "corvamall-test", env);
  }

  void TearDown() override { m_daemon.killAndWait(SIGTERM); }

  // A connection of our own to the test's bus; null when it cannot be made.
  GDBusConnection* connectToTestBus() {
    return g_dbus_connection_new_for_address_sync(
        m_bus.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

  // Locks the default collection as a user (or the screen lock) would.
  bool lockDefaultCollection() {
    GDBusConnection* bus = connectToTestBus();
    if (!bus) return false;
    GError* error = nullptr;
    bool locked = false;
    GVariant* alias = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (alias) {
      const char* collection = nullptr;
      g_variant_get(alias, "(&o)", &collection);
      const char* objects[] = {collection, nullptr};
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
          "org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", objects),
          G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      if (reply) {
        locked = true;
        g_variant_unref(reply);
      }
      g_variant_unref(alias);
    }
    g_clear_error(&error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    // The probe now sees the lock.
    return locked && !probeSecretService(m_bus).usable;
  }

  bool nameHasOwner() {
    GDBusConnection* bus = connectToTestBus();
    if (!bus) return false;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    gboolean owned = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return owned;
  }

  // The daemon takes its bus name and then creates the login keyring; wait (bounded) until the
  // probe sees both, on a private main context fed by a name watch.
  bool waitForService() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    struct Wait {
      bool appeared = false;
      bool timedOut = false;
    } wait;
    guint watch = g_bus_watch_name(
        G_BUS_TYPE_SESSION, "org.freedesktop.secrets", G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
          static_cast<Wait*>(data)->appeared = true;
        },
        nullptr, &wait, nullptr);
    GSource* timeout = g_timeout_source_new(15000);
    g_source_set_callback(
        timeout,
        [](gpointer data) {
          static_cast<Wait*>(data)->timedOut = true;
          return G_SOURCE_REMOVE;
        },
        &wait, nullptr);
    g_source_attach(timeout, context);
    bool usable = false;
    while (!wait.timedOut && !usable) {
      g_main_context_iteration(context, TRUE);
      if (!wait.appeared) continue;
      usable = probeSecretService(m_bus).usable;
      if (!usable) {
        // The keyring appears shortly after the name; look again on the next tick.
        GSource* tick = g_timeout_source_new(50);
        g_source_set_callback(
            tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(tick, context);
        g_source_unref(tick);
      }
    }
    g_source_destroy(timeout);
    g_source_unref(timeout);
    g_bus_unwatch_name(watch);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return usable;
  }

  TempFolder m_home;
  std::string m_bus;
  ChildProcess m_daemon;
};

TEST_F(SecretKeychainStoreTest, ItemsRoundTripPerIdentifierAndDataFolder) {
  TempFolder one;
  TempFolder two;
  SecretKeychainStore store(one.path());
  SecretKeychainStore otherStore(two.path());
  checkItemRoundTrips(store, "another data folder has its own items", otherStore);
  EXPECT_TRUE(namesIn(one.path()).empty()) << "nothing written to the data folder";
}

TEST_F(SecretKeychainStoreTest, FactoryPicksTheSecretServiceWhenItAnswers) {
  TempFolder folder;
  LogCapture log;
  auto store = makeKeychainItemStore(folder.path(), m_bus);
  ASSERT_TRUE(usesSecretService(*store));
  EXPECT_TRUE(log.contains("Secret Service"));

  ASSERT_TRUE(store->setSecretText("Corvadin", kItemText)) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(SecretKeychainStore(folder.path()).secretText("Corvadin"), kItemText);
  EXPECT_FALSE(std::filesystem::exists(FileKeychainStore(folder.path()).itemPath("Corvadin")));
}

// A locked keyring at launch: the identifier kept there is neither replaced nor duplicated in
// a file, and is found again once the keyring is open.
TEST_F(SecretKeychainStoreTest, LockedKeyringAtLaunchLeavesTheIdentifierAsItWas) {
  TempFolder folder;
  {
    auto store = makeKeychainItemStore(folder.path(), m_bus);
    EXPECT_EQ(launchWith(*store), kNewId) << "first launch stores an identifier";
  }
  const std::string stored = toXmlPlist(Value(Dict{{"UDID", kNewId}}));
  ASSERT_EQ(SecretKeychainStore(folder.path()).secretText("Corvadin"), stored);

  ASSERT_TRUE(lockDefaultCollection());
  {
    LogCapture log;
    auto store = makeKeychainItemStore(folder.path(), m_bus);
    EXPECT_TRUE(log.contains("locked")) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(store->read("Corvadin").status, Status::Unreadable);
    const std::string runOnly = "AAAAAAAA-0000-0000-0000-000000000000";
    EXPECT_EQ(launchWith(*store, runOnly), runOnly);
    EXPECT_FALSE(std::filesystem::exists(FileKeychainStore(folder.path()).itemPath("Corvadin")))
        << "no second identifier in a file";
  }

  // The daemon unlocks its keyring when it starts again.
  m_daemon.killAndWait(SIGTERM);
  ASSERT_TRUE(startDaemon());
  ASSERT_TRUE(waitForService());
  auto store = makeKeychainItemStore(folder.path(), m_bus);
  EXPECT_EQ(store->secretText("Corvadin"), stored) << "left as it was";
  EXPECT_EQ(launchWith(*store, "BBBBBBBB-0000-0000-0000-000000000000"), kNewId);
}

// An item kept in a file while no Secret Service answered moves there once one does.
TEST_F(SecretKeychainStoreTest, FileItemMovesIntoTheSecretServiceOnceItAnswers) {
  TempFolder folder;
  {
    auto withoutBus = makeKeychainItemStore(folder.path(), "");
    EXPECT_EQ(launchWith(*withoutBus), kNewId);
  }
  FileKeychainStore file(folder.path());
  ASSERT_TRUE(file.secretText("Corvadin")) << "kept in a file first";

  auto store = makeKeychainItemStore(folder.path(), m_bus);
  EXPECT_EQ(launchWith(*store, "BBBBBBBB-0000-0000-0000-000000000000"), kNewId);
  EXPECT_EQ(SecretKeychainStore(folder.path()).secretText("Corvadin"),
            toXmlPlist(Value(Dict{{"UDID", kNewId}})));
  EXPECT_FALSE(std::filesystem::exists(file.itemPath("Corvadin"))) << "moved, not copied";

  // Without the Secret Service later, the item is not taken for absent.
  auto withoutBus = makeKeychainItemStore(folder.path(), "");
  EXPECT_EQ(withoutBus->read("Corvadin").status, Status::Unreadable);
  EXPECT_EQ(launchWith(*withoutBus, "CCCCCCCC-0000-0000-0000-000000000000"),
            "CCCCCCCC-0000-0000-0000-000000000000");
  EXPECT_EQ(SecretKeychainStore(folder.path()).secretText("Corvadin"),
            toXmlPlist(Value(Dict{{"UDID", kNewId}})));
}

// A keyring that stops answering (the daemon is stopped, its bus name still owned): the read
// gives up at its time limit and the launch takes the unreadable-item path, a later launch does
// not pick the Secret Service and still keeps out of a file, and once the keyring answers again
// the stored identifier is there as it was.
TEST_F(SecretKeychainStoreTest, AKeyringThatDoesNotAnswerIsUnreadableNotAbsent) {
  TempFolder folder;
  auto store = makeKeychainItemStore(folder.path(), m_bus);
  ASSERT_TRUE(usesSecretService(*store));
  EXPECT_EQ(launchWith(*store), kNewId);
  const std::string stored = toXmlPlist(Value(Dict{{"UDID", kNewId}}));

  // Told apart from a daemon that left the bus by itself (seen once: the read below then met an
  // unowned name instead of a silent one).
  ASSERT_TRUE(nameHasOwner()) << "the keyring daemon left the bus before the test stopped it";
  ASSERT_EQ(::kill(m_daemon.pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{m_daemon.pid()};
  {
    LogCapture log;
    KeychainRead read = store->read("Corvadin");
    EXPECT_EQ(read.status, Status::Unreadable);
    EXPECT_NE(read.error.find("did not answer in time"), std::string::npos) << read.error;
    const std::string runOnly = "DDDDDDDD-0000-0000-0000-000000000000";
    EXPECT_EQ(launchWith(*store, runOnly), runOnly);

    auto later = makeKeychainItemStore(folder.path(), m_bus);
    EXPECT_FALSE(usesSecretService(*later));
    EXPECT_TRUE(log.contains("did not answer in time")) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(later->read("Corvadin").status, Status::Unreadable) << "the sticky choice";
    EXPECT_EQ(launchWith(*later, runOnly), runOnly);
    EXPECT_FALSE(std::filesystem::exists(FileKeychainStore(folder.path()).itemPath("Corvadin")));
  }

  ASSERT_EQ(::kill(m_daemon.pid(), SIGCONT), 0);
  EXPECT_EQ(store->secretText("Corvadin"), stored) << "left as it was";
  EXPECT_EQ(launchWith(*store, "EEEEEEEE-0000-0000-0000-000000000000"), kNewId);
}

TEST_F(SecretKeychainStoreTest, ItemsOutliveARestartOfTheService) {
  TempFolder folder;
  SecretKeychainStore store(folder.path());
  ASSERT_TRUE(store.setSecretText("Corvadin", kItemText));

  m_daemon.killAndWait(SIGTERM);
  ASSERT_TRUE(startDaemon());
  ASSERT_TRUE(waitForService());

  // The same store object reconnects to the new service instance.
  EXPECT_EQ(store.secretText("Corvadin"), kItemText);
  ASSERT_TRUE(store.setSecretText("Corvadin", "after restart"));
  EXPECT_EQ(SecretKeychainStore(folder.path()).secretText("Corvadin"), "after restart");
}

}  // namespace
}  // namespace corva
