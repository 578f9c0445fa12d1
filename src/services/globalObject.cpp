/*
 * Holds the single GlobalObject, which sharedInstance creates on first use under a mutex and
 * killInstance deletes. killInstance also resets the write-failure state and the notice state.
 * Login state lives in two places: the user defaults store, saved with synchronize, and the
 * in-memory shared dictionary. setLogInInfo and setLogOut write both places, and isLogin and
 * isAutoLogin read both. A failed data-file write raises one notice until the next reset: the
 * observer posts to the main queue, which marks the notice as waiting and checks about once a
 * second until a tab bar controller is the key window's root, then shows an alert.
 */
#include "services/globalObject.h"

#include "platform/atomicFile.h"
#include "platform/log.h"
#include "services/services.h"
#include "services/viewHelpers.h"
#include "ui/uiApplication.h"
#include "ui/uiTabBarController.h"
#include "ui/uiWindow.h"

namespace corva {

namespace {
// The notice waits for the main screen (never over the start-up gate); it gives up after this
// many one-second looks, which is far past the gate's longest wait.
constexpr int kStorageNoticeLooks = 600;

// An absent value logs as "(null)".
std::string describe(const std::optional<Value>& value) {
  return value ? value->description() : "(null)";
}
}  // namespace

std::mutex GlobalObject::s_lock;
GlobalObject* GlobalObject::s_instance = nullptr;
// None until the first failure, Waiting while the notice looks for the main screen, and Shown
// after it appears; only None lets a new failure start a notice.
GlobalObject::StorageNotice GlobalObject::s_storageNotice = GlobalObject::StorageNotice::None;

// Caches the services' user defaults pointer, so that store must outlive the instance, and
// registers the write-failure observer.
GlobalObject::GlobalObject() : m_userDefaults(Services::current().userDefaults.get()) {
  setWriteFailureObserver(&GlobalObject::dataFileNotSaved);
}

GlobalObject* GlobalObject::sharedInstance() {
  std::lock_guard lock(s_lock);
  // The instance is created lazily under s_lock and freed only by killInstance, so callers must
  // not hold the pointer across killInstance.
  if (!s_instance) s_instance = new GlobalObject();
  return s_instance;
}

void GlobalObject::killInstance() {
  std::lock_guard lock(s_lock);
  delete s_instance;
  s_instance = nullptr;
  // Clears the write-failure record and the notice state, so a failure after the reset can raise a
  // notice again.
  resetWriteFailures();
  s_storageNotice = StorageNotice::None;
}

// Runs on the writer's thread, so all notice state is touched only inside the block posted to the
// main queue; with no queue the failure is dropped and no notice is shown.
void GlobalObject::dataFileNotSaved(const std::string& path) {
  // Any thread: the writer's.
  MainQueue* queue = Services::current().queue;
  if (!queue) return;
  queue->post([path] {
    // Only the first failure starts a notice; later ones return here, whether the notice is still
    // waiting or already shown.
    if (s_storageNotice != StorageNotice::None) return;
    diag(">>>>>> %s - %s could not be saved; telling the user once",
         "GlobalObject::dataFileNotSaved", path.c_str());
    s_storageNotice = StorageNotice::Waiting;
    showStorageNoticeOverMain(kStorageNoticeLooks);
  });
}

void GlobalObject::showStorageNoticeOverMain(int attemptsLeft) {
  // Any state other than Waiting ends the chain of one-second retries.
  if (s_storageNotice != StorageNotice::Waiting) return;
  UIWindow* window = UIApplication::shared().keyWindow;
  // The main screen counts as up only when the key window's root is a tab bar controller; no key
  // window, or any other root, means keep waiting.
  auto* root = window ? dynamic_cast<UITabBarController*>(window->rootViewController()) : nullptr;
  if (root) {
    s_storageNotice = StorageNotice::Shown;
    ViewHelpers::showAlertViewOkTitle("", kStorageNoticeMessage, nullptr, 0);
    return;
  }
  // The first call gets 600 looks and each retry passes one fewer, so the call that sees 1 gives
  // up after at most 600 looks about a second apart. The state stays Waiting afterward, so later
  // failures stay silent too.
  if (attemptsLeft <= 1) {
    diag(">>>>>> %s - the main screen never came; no notice", "GlobalObject::dataFileNotSaved");
    return;
  }
  Services::current().queue->postAfter(
      std::chrono::seconds(1), [attemptsLeft] { showStorageNoticeOverMain(attemptsLeft - 1); });
}

std::string GlobalObject::getShareDataForKey(const std::string& key) const {
  auto it = m_dicShareData.find(key);
  // A missing key gives "", the same as a stored empty value; present values are turned to text
  // with description().
  return it == m_dicShareData.end() ? "" : it->second.description();
}

std::optional<Value> GlobalObject::getUserDefaultsForKey(const std::string& key) const {
  return m_userDefaults->objectForKey(key);
}

// An absent value removes the key instead of storing a null, and every call saves at once with
// synchronize.
void GlobalObject::setUserDefaultsValue(const std::optional<Value>& value, const std::string& key) {
  if (value) {
    m_userDefaults->setObject(*value, key);
  } else {
    m_userDefaults->removeObjectForKey(key);
  }
  m_userDefaults->synchronize();
}

void GlobalObject::setUserDefaultsObject(const std::optional<Value>& value,
                                         const std::string& key) {
  // Behaves exactly like setUserDefaultsValue.
  setUserDefaultsValue(value, key);
}

void GlobalObject::setLogInInfo(const std::optional<std::string>& userId,
                                const std::optional<std::string>& userToken, bool bIsAutoLogin) {
  // The token reaches the log only through redact; the id is logged as it is.
  diag(">>>>>> %s - id:%s, token:%s, auto:%d", "GlobalObject::setLogInInfo",
       userId ? userId->c_str() : "(null)", userToken ? redact(*userToken).c_str() : "(null)",
       bIsAutoLogin ? 1 : 0);
  // A missing id or token counts as a logout, which blanks both stores rather than keeping the
  // previous login.
  if (!userId || !userToken) {
    setLogOut();
    return;
  }
  m_userDefaults->setObject(*userId, "UD_USER_ID");
  m_userDefaults->setObject(*userToken, "UD_USER_TOKEN");
  m_dicShareData["SD_USER_ID"] = *userId;
  m_dicShareData["SD_USER_TOKEN"] = *userToken;
  // The auto-login flag is stored as the text "1" or "0", and isAutoLogin compares it against
  // Value("1").
  m_userDefaults->setObject(bIsAutoLogin ? "1" : "0", "UD_AUTO_LOGIN_FLAG");
  m_userDefaults->synchronize();
  // The login state is set only in memory, after the settings are saved; SD_LOGIN_STATE is not
  // persisted here, so a fresh instance reads as logged out until it is set again.
  m_dicShareData["SD_LOGIN_STATE"] = "Y";
}

void GlobalObject::setLogOut() {
  diag(">>>>>> %s - ", "GlobalObject::setLogOut");
  // Logout writes empty strings rather than removing the keys, so the keys stay present with ""
  // values.
  m_userDefaults->setObject("", "UD_USER_ID");
  m_userDefaults->setObject("", "UD_USER_TOKEN");
  m_dicShareData["SD_USER_ID"] = "";
  m_dicShareData["SD_USER_TOKEN"] = "";
  m_userDefaults->setObject("0", "UD_AUTO_LOGIN_FLAG");
  m_userDefaults->synchronize();
  m_dicShareData["SD_LOGIN_STATE"] = "N";
}

void GlobalObject::printSharedDataForKey(const std::string& key) const {
  auto it = m_dicShareData.find(key);
  diag("****** %s: %s", key.c_str(),
       it == m_dicShareData.end() ? "(null)" : it->second.description().c_str());
}

void GlobalObject::printUserDataForKey(const std::string& key) const {
  diag("****** %s: %s", key.c_str(), describe(m_userDefaults->objectForKey(key)).c_str());
}

void GlobalObject::printAllUserData() const {
  // Only this fixed list of keys is printed; any other stored key is left out.
  for (const char* key : {"UD_FIRST_RUN", "UD_PUSH_ID", "UD_PMS_PUSH_ID", "UD_USER_ID",
                          "UD_USER_TOKEN", "UD_POSITION_INFO_AGREE", "UD_PUSH_AGREE"}) {
    printUserDataForKey(key);
  }
}

void GlobalObject::printAllSharedData() const {
  for (const char* key :
       {"SD_UDID", "SD_LOGIN_STATE", "SD_USER_ID", "SD_USER_TOKEN", "SD_DEL_POSITION_INFO_AGREE",
        "SD_DEL_PUSH_AGREE", "SD_REAL_NOW_BANCH_UUID", "SD_NOW_MASTER_COM_CODE", "SD_ECACTION",
        "EC_USER_NAME", "EC_USER_ID", "EC_MEMBER_ID"}) {
    printSharedDataForKey(key);
  }
}

bool GlobalObject::isLogin() {
  GlobalObject* self = sharedInstance();
  auto& shared = self->m_dicShareData;
  auto user = shared.find("SD_USER_ID");
  // Both a non-empty SD_USER_ID and an SD_LOGIN_STATE of "Y" are needed; e.g. after setLogOut the
  // id is "", so the answer is false.
  if (user == shared.end() || user->second.description().empty()) return false;
  auto state = shared.find("SD_LOGIN_STATE");
  return state != shared.end() && state->second == Value("Y");
}

bool GlobalObject::isAutoLogin() {
  GlobalObject* self = sharedInstance();
  auto flag = self->m_userDefaults->objectForKey("UD_AUTO_LOGIN_FLAG");
  // Needs the saved flag "1" and a non-empty user id in memory; the saved UD_USER_ID is not
  // consulted.
  if (!flag || !(*flag == Value("1"))) return false;
  auto user = self->m_dicShareData.find("SD_USER_ID");
  return user != self->m_dicShareData.end() && !user->second.description().empty();
}

void GlobalObject::printAllUDSDData() {
  sharedInstance()->printAllUserData();
  sharedInstance()->printAllSharedData();
}

namespace {
// Keys strictly longer than the prefix that start with it.
std::vector<std::string> keysWithPrefix(const Dict& contents, const std::string& prefix) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : contents) {
    // Strictly longer means a key equal to the prefix is left out; e.g. the prefix "UD_" matches
    // "UD_PUSH_ID" but not "UD_" itself.
    if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0) {
      keys.push_back(key);
    }
  }
  return keys;
}
}  // namespace

void GlobalObject::printFindUserDefaults(const std::string& prefix) {
  UserDefaults& store = sharedInstance()->getUserDefaults();
  // The keys are gathered first from a dictionary snapshot, and each value is then read back by
  // key.
  for (const auto& key : keysWithPrefix(store.dictionaryRepresentation(), prefix)) {
    diag("%s: %s", key.c_str(), describe(store.objectForKey(key)).c_str());
  }
}

void GlobalObject::removeFindUserDefaults(const std::string& prefix) {
  UserDefaults& store = sharedInstance()->getUserDefaults();
  for (const auto& key : keysWithPrefix(store.dictionaryRepresentation(), prefix)) {
    diag("%s: %s", key.c_str(), describe(store.objectForKey(key)).c_str());
    // Matching keys are set to "" rather than removed, and the store is saved once, after the
    // loop.
    store.setObject("", key);
  }
  store.synchronize();
}

}  // namespace corva
