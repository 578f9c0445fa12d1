// Keychain item stores: private files always; the Secret Service when a keyring daemon can be
// started on the session bus; and the factory's choice between them.
#include <gio/gio.h>

#include "desktop/storage/fileKeychainStore.h"
#include "desktop/storage/keychainStoreFactory.h"
#include "desktop/storage/secretKeychainStore.h"
#include "platform/value.h"
#include "storageTestSupport.h"

namespace corva {
namespace {

using testing::ChildProcess;
using testing::LogCapture;
using testing::modeOf;
using testing::namesIn;
using testing::readFile;
using testing::TempFolder;

const std::string kItemText =
    toXmlPlist(Value(Dict{{"UDID", "6F1C2A4E-0B7D-4C39-9E55-2D8A1B3C4D5E"}}));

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
    EXPECT_NE(dynamic_cast<FileKeychainStore*>(store.get()), nullptr) << address;
    EXPECT_TRUE(log.contains("Library/Keychains")) << "the choice is logged";
  }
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
    EXPECT_NE(dynamic_cast<FileKeychainStore*>(before.get()), nullptr);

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

  bool nameHasOwner() {
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        m_bus.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
      g_clear_error(&error);
      return false;
    }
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
  ASSERT_NE(dynamic_cast<SecretKeychainStore*>(store.get()), nullptr);
  EXPECT_TRUE(log.contains("Secret Service"));

  ASSERT_TRUE(store->setSecretText("Corvadin", kItemText)) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(SecretKeychainStore(folder.path()).secretText("Corvadin"), kItemText);
  EXPECT_FALSE(std::filesystem::exists(folder.path() + "/Library/Keychains"));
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
