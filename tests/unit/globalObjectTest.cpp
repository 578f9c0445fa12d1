/*
 * Tests GlobalObject's shared state on the app fakes. This covers the singleton and its
 * shared-data dictionary, login state recorded both in shared data and in persisted settings, and
 * the keychain dictionary kept as a property list. It also covers the prefix walks and dumps over
 * user defaults. persisted reads straight from the fake settings store, so a test can tell what
 * reached storage apart from what is only held in memory.
 */
#include "services/globalObject.h"
#include "support/fakes.h"

namespace corva {
namespace {

using test::AppTest;

class GlobalObjectTest : public AppTest {
 protected:
  GlobalObject& store() { return *GlobalObject::sharedInstance(); }
  std::optional<std::string> persisted(const std::string& key) {
    auto v = settings->stored.find(key);
    // Absent keys and non-string values both read as nullopt.
    if (v == settings->stored.end() || !v->second.string()) return std::nullopt;
    return *v->second.string();
  }
};

TEST_F(GlobalObjectTest, SharedInstanceIsOneUntilKilled) {
  GlobalObject* first = GlobalObject::sharedInstance();
  EXPECT_EQ(first, GlobalObject::sharedInstance());
  first->getShareData()["SD_UDID"] = "x";
  // killInstance drops the instance together with its shared data, so the next sharedInstance
  // starts empty.
  GlobalObject::killInstance();
  EXPECT_EQ(GlobalObject::sharedInstance()->getShareDataForKey("SD_UDID"), "");
}

TEST_F(GlobalObjectTest, LoginAndLogoutRecordBothStores) {
  store().setLogInInfo("user1", "tok", true);
  EXPECT_TRUE(GlobalObject::isLogin());
  EXPECT_TRUE(GlobalObject::isAutoLogin());
  EXPECT_EQ(persisted("UD_USER_ID"), "user1");
  EXPECT_EQ(persisted("UD_USER_TOKEN"), "tok");
  EXPECT_EQ(persisted("UD_AUTO_LOGIN_FLAG"), "1");
  EXPECT_EQ(store().getShareDataForKey("SD_LOGIN_STATE"), "Y");

  // Logout keeps the keys but writes empty text and a "0" flag, so persisted sees "" rather than
  // nullopt.
  store().setLogOut();
  EXPECT_FALSE(GlobalObject::isLogin());
  EXPECT_FALSE(GlobalObject::isAutoLogin());
  EXPECT_EQ(persisted("UD_USER_ID"), "");
  EXPECT_EQ(persisted("UD_USER_TOKEN"), "");
  EXPECT_EQ(persisted("UD_AUTO_LOGIN_FLAG"), "0");
  EXPECT_EQ(store().getShareDataForKey("SD_LOGIN_STATE"), "N");
}

TEST_F(GlobalObjectTest, LoginEdgeCases) {
  // An empty id is recorded, yet nobody counts as logged in.
  store().setLogInInfo("", "tok", false);
  // isLogin does not follow SD_LOGIN_STATE alone, as the empty id shows.
  EXPECT_EQ(store().getShareDataForKey("SD_LOGIN_STATE"), "Y");
  EXPECT_FALSE(GlobalObject::isLogin());
  // An absent token logs out.
  store().setLogInInfo("user1", std::nullopt, true);
  // Logging out this way also clears the auto-login flag, even though true was passed.
  EXPECT_EQ(store().getShareDataForKey("SD_LOGIN_STATE"), "N");
  EXPECT_EQ(persisted("UD_AUTO_LOGIN_FLAG"), "0");
}

TEST_F(GlobalObjectTest, AutoLoginNeedsTheFlagAndASharedUser) {
  settings->stored["UD_AUTO_LOGIN_FLAG"] = "1";
  restart();
  // After restart, the stored flag alone is not enough: SD_USER_ID must also be in shared data,
  // and writing "0" through userDefaults turns auto-login off again.
  EXPECT_FALSE(GlobalObject::isAutoLogin());  // SD_USER_ID absent
  store().getShareData()["SD_USER_ID"] = "u";
  EXPECT_TRUE(GlobalObject::isAutoLogin());
  services.userDefaults->setObject("0", "UD_AUTO_LOGIN_FLAG");
  EXPECT_FALSE(GlobalObject::isAutoLogin());
}

TEST_F(GlobalObjectTest, TokensNeverReachTheLogInFull) {
  test::LogCapture log;
  store().setLogInInfo("user1", "0123456789abcdef0123456789abcdef", false);
  ASSERT_TRUE(log.contains("GlobalObject::setLogInInfo - id:user1"));
  // Only the id reaches the log; the token must not appear anywhere in it.
  EXPECT_FALSE(log.contains("0123456789abcdef0123456789abcdef"));
}

TEST_F(GlobalObjectTest, SharedValuesReadAsEmptyText) {
  EXPECT_EQ(store().getShareDataForKey("never"), "");
  // Reading an absent key answers "" without inserting that key.
  EXPECT_EQ(store().getShareData().count("never"), 0u);
}

TEST_F(GlobalObjectTest, KeychainDictionary) {
  EXPECT_EQ(GlobalObject::getKeychainItemForKey("UDID"), "");
  GlobalObject::setKeychainItem("abc", "UDID");
  Dict item = GlobalObject::getKeychainItem();
  EXPECT_EQ(item, (Dict{{"UDID", "abc"}}));
  // Stored as an XML property list under the one item.
  EXPECT_NE(keychain.items.at("Corvadin").find("<key>UDID</key>"), std::string::npos);
  GlobalObject::setKeychainItem(std::nullopt, "UDID");
  EXPECT_TRUE(GlobalObject::getKeychainItem().empty());
}

TEST_F(GlobalObjectTest, UnreadableKeychainTextGivesEmptyDictionaryAndIsOverwritten) {
  test::LogCapture log;
  for (std::string junk : {"not a plist", "<plist><array/></plist>"}) {
    // Both non-plist text and a plist whose root is not a dictionary read as empty and log an
    // error, and the next set replaces the bad text.
    keychain.items["Corvadin"] = junk;
    EXPECT_TRUE(GlobalObject::getKeychainItem().empty()) << junk;
  }
  EXPECT_TRUE(log.contains("GlobalObject::getKeychainItem - error:"));
  GlobalObject::setKeychainItem("fresh", "UDID");
  EXPECT_EQ(GlobalObject::getKeychainItem(), (Dict{{"UDID", "fresh"}}));
}

// Unlike unparsable text, an item the store cannot read now is no empty dictionary to write.
TEST_F(GlobalObjectTest, UnreadableKeychainStoreIsNeverOverwritten) {
  GlobalObject::setKeychainItem("kept", "UDID");
  const std::string stored = keychain.items.at("Corvadin");
  keychain.unreadable = "I/O error";
  std::string why;
  // readKeychainItem signals an unreadable store by returning nullopt and filling why, while
  // getKeychainItem still answers an empty dictionary.
  EXPECT_EQ(GlobalObject::readKeychainItem(&why), std::nullopt);
  EXPECT_EQ(why, "I/O error");
  EXPECT_TRUE(GlobalObject::getKeychainItem().empty());
  test::LogCapture log;
  int writes = keychain.writes;
  GlobalObject::setKeychainItem("new", "UDID");
  // No write may happen, so the stored item survives. The last lines check this once the store
  // becomes readable again.
  EXPECT_EQ(keychain.writes, writes);
  EXPECT_TRUE(log.contains("the keychain item cannot be read, not stored: I/O error"));
  keychain.unreadable.reset();
  EXPECT_EQ(keychain.items.at("Corvadin"), stored);
  EXPECT_EQ(GlobalObject::getKeychainItemForKey("UDID"), "kept");
}

TEST_F(GlobalObjectTest, PrefixWalksMatchLongerKeysOnly) {
  for (const char* key : {"UD_USER_ID", "UD_PUSH_ID", "UD_", "DF_IS_LOGOUT"}) {
    services.userDefaults->setObject("v", key);
  }
  test::LogCapture log;
  GlobalObject::printFindUserDefaults("UD_");
  // Only UD_USER_ID and UD_PUSH_ID are printed; the bare prefix "UD_" and keys without the prefix
  // are left out.
  EXPECT_EQ(log.lines.size(), 2u);
  GlobalObject::removeFindUserDefaults("UD_");
  const Dict& all = services.userDefaults->dictionaryRepresentation();
  // Removal writes empty text rather than erasing the key, and the change is saved to settings.
  EXPECT_EQ(all.at("UD_USER_ID"), Value(""));
  EXPECT_EQ(all.at("UD_PUSH_ID"), Value(""));
  EXPECT_EQ(all.at("UD_"), Value("v"));
  EXPECT_EQ(all.at("DF_IS_LOGOUT"), Value("v"));
  EXPECT_EQ(settings->stored.at("UD_USER_ID"), Value(""));  // saved
}

TEST_F(GlobalObjectTest, DumpsPrintNullForAbsentValues) {
  test::LogCapture log;
  GlobalObject::printAllUDSDData();
  // The dump prints 19 lines, and an absent value shows as "(null)".
  EXPECT_EQ(log.lines.size(), 7u + 12u);
  EXPECT_TRUE(log.contains("****** UD_PUSH_AGREE: (null)"));
  EXPECT_TRUE(log.contains("****** EC_MEMBER_ID: (null)"));
}

TEST_F(GlobalObjectTest, SettingsValueRemovesWhenAbsent) {
  store().setUserDefaultsValue(Value(true), "hasShownPopup");
  EXPECT_TRUE(services.userDefaults->boolForKey("hasShownPopup"));
  EXPECT_EQ(settings->stored.at("hasShownPopup"), Value(true));
  // Passing nullopt removes the key from saved settings rather than storing an empty value.
  store().setUserDefaultsObject(std::nullopt, "hasShownPopup");
  EXPECT_FALSE(store().getUserDefaultsForKey("hasShownPopup"));
  EXPECT_EQ(settings->stored.count("hasShownPopup"), 0u);
}

}  // namespace
}  // namespace corva
