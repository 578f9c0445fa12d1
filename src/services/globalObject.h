// The state store: the one instance, the shared in-memory dictionary and the user settings
// store, plus the login questions. The other class operations are entry points that hand on to
// the classes of their concern (device identity, the beacon service, the log file, the image
// cache, sounds, view and text helpers).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/mainQueue.h"
#include "platform/userDefaults.h"
#include "platform/value.h"
#include "services/beaconService.h"
#include "services/deviceIdentity.h"
#include "services/imageCache.h"
#include "services/logFile.h"
#include "services/soundEffects.h"
#include "services/textHelpers.h"
#include "services/viewHelpers.h"
#include "ui/uiView.h"

namespace corva {

// A process-wide singleton reached through sharedInstance. Its instance members work on the shared
// dictionary and the user defaults store. Most statics only forward their arguments to the named
// concern class and return its result. isLogin, isAutoLogin, printAllUDSDData,
// printFindUserDefaults and removeFindUserDefaults go through sharedInstance instead, and so
// create the instance if none exists.
class GlobalObject {
 public:
  // --- the one instance ---
  static GlobalObject* sharedInstance();
  // Any pointer or reference taken from sharedInstance, getShareData or getUserDefaults dangles
  // after this call; the next sharedInstance builds a fresh instance with an empty shared
  // dictionary.
  static void killInstance();

  // Returns the live dictionary by reference, so callers can change login keys without going
  // through setLogInInfo or setLogOut.
  Dict& getShareData() { return m_dicShareData; }
  // Dereferences the pointer taken from the services at construction.
  UserDefaults& getUserDefaults() { return *m_userDefaults; }
  // The shared value as text; "" when absent.
  std::string getShareDataForKey(const std::string& key) const;
  // Gives the stored value as it is, with no text conversion, unlike getShareDataForKey.
  std::optional<Value> getUserDefaultsForKey(const std::string& key) const;
  // Sets (absent removes) and saves.
  void setUserDefaultsValue(const std::optional<Value>& value, const std::string& key);
  // Same as setUserDefaultsValue.
  void setUserDefaultsObject(const std::optional<Value>& value, const std::string& key);
  // Needs both the id and the token; if either is absent, the call logs out instead.
  void setLogInInfo(const std::optional<std::string>& userId,
                    const std::optional<std::string>& userToken, bool bIsAutoLogin);
  // Blanks the id and token in both stores, clears the auto-login flag and marks the state "N".
  void setLogOut();
  // Writes the value to the diag log; a missing key prints "(null)".
  void printSharedDataForKey(const std::string& key) const;
  void printUserDataForKey(const std::string& key) const;
  void printAllUserData() const;
  void printAllSharedData() const;

  // --- class operations ---
  // The device and its identity (DeviceIdentity).
  static Dict getKeychainItem() { return DeviceIdentity::getKeychainItem(); }
  // `why` may be left null; it is passed on unchanged.
  static std::optional<Dict> readKeychainItem(std::string* why = nullptr) {
    return DeviceIdentity::readKeychainItem(why);
  }
  static std::string getKeychainItemForKey(const std::string& key) {
    return DeviceIdentity::getKeychainItemForKey(key);
  }
  static bool setKeychainItem(const std::optional<std::string>& value, const std::string& key) {
    return DeviceIdentity::setKeychainItem(value, key);
  }
  static std::optional<std::string> deriveDeviceIdentifier(const std::string& machineId,
                                                           const std::string& appId,
                                                           const std::string& dataDir) {
    return DeviceIdentity::deriveDeviceIdentifier(machineId, appId, dataDir);
  }
  // By default the machine id is read from /etc/machine-id; another path can be passed.
  static std::optional<std::string> derivedDeviceIdentifier(
      const std::string& machineIdFile = "/etc/machine-id") {
    return DeviceIdentity::derivedDeviceIdentifier(machineIdFile);
  }
  static std::string getMachine() { return DeviceIdentity::getMachine(); }
  // The once-per-run notice that a data file could not be saved.
  static constexpr const char* kStorageNoticeMessage =
      "설정을 저장할 수 없습니다. 저장 공간을 확인해 주세요.";
  // Needs a non-empty SD_USER_ID and an SD_LOGIN_STATE of "Y" in the shared dictionary.
  static bool isLogin();
  // Needs the saved flag "1" and a non-empty in-memory user id.
  static bool isAutoLogin();
  // Prints the fixed user-settings keys first, then the fixed shared keys.
  static void printAllUDSDData();
  // Logs each key strictly longer than the prefix that starts with it.
  static void printFindUserDefaults(const std::string& prefix);
  // Sets matching keys to "" rather than deleting them, then saves once.
  static void removeFindUserDefaults(const std::string& prefix);

  // The beacon service's client (BeaconService).
  static bool checkNetworkEnable() { return BeaconService::checkNetworkEnable(); }
  static bool checkWifiEnable() { return BeaconService::checkWifiEnable(); }
  static long getNetworkState() { return BeaconService::getNetworkState(); }
  static nlohmann::json apiCommonBodyDeviceInfo() {
    return BeaconService::apiCommonBodyDeviceInfo();
  }
  static void stopServiceCalls() { BeaconService::stopServiceCalls(); }
  static void resumeServiceCalls() { BeaconService::resumeServiceCalls(); }
  // The timeout defaults to 180 seconds.
  static nlohmann::json sendHttpPost(const std::string& apiName, const nlohmann::json& body,
                                     Duration timeout = std::chrono::seconds(180)) {
    return BeaconService::sendHttpPost(apiName, body, timeout);
  }
  // `data` may be absent; it is passed on as it is.
  static nlohmann::json apiCommon(const std::optional<nlohmann::json>& data,
                                  const std::string& apiName) {
    return BeaconService::apiCommon(data, apiName);
  }
  static nlohmann::json apiBeaconMapping(const nlohmann::json& data) {
    return BeaconService::apiBeaconMapping(data);
  }
  static nlohmann::json apiCertification() { return BeaconService::apiCertification(); }
  static nlohmann::json apiUuidList() { return BeaconService::apiUuidList(); }
  static nlohmann::json apiSetAgreement(const nlohmann::json& data) {
    return BeaconService::apiSetAgreement(data);
  }
  static nlohmann::json apiGetAgreement() { return BeaconService::apiGetAgreement(); }
  static nlohmann::json apiAppInfo() { return BeaconService::apiAppInfo(); }
  static nlohmann::json apiMyPocketCount() { return BeaconService::apiMyPocketCount(); }
  static nlohmann::json apiIsMscProduct(const nlohmann::json& data) {
    return BeaconService::apiIsMscProduct(data);
  }
  static nlohmann::json apiIsMscCoupon(const nlohmann::json& data) {
    return BeaconService::apiIsMscCoupon(data);
  }
  static nlohmann::json apiGetCart() { return BeaconService::apiGetCart(); }
  static std::string getCodeStr(long code) { return BeaconService::getCodeStr(code); }

  // The per-launch log file (LogFile).
  static void writeLog(const std::string& text) { LogFile::writeLog(text); }
  // The same count as LogFile's, and the default `keep` of pruneLogFiles.
  static constexpr std::size_t kKeptLogFiles = LogFile::kKeptLogFiles;
  static bool isLogFileName(const std::string& name) { return LogFile::isLogFileName(name); }
  // `keep` counts the current file too, so keep - 1 older files remain.
  static void pruneLogFiles(const std::string& folder, const std::string& current,
                            std::size_t keep = kKeptLogFiles) {
    LogFile::pruneLogFiles(folder, current, keep);
  }

  // The image cache (ImageCache).
  static constexpr std::uintmax_t kImageCacheBytes = ImageCache::kImageCacheBytes;
  // `keep` names one file that is spared; storeInCache passes the file it has just written.
  static void trimImageCache(const std::string& folder, std::uintmax_t maxBytes,
                             const std::string& keep) {
    ImageCache::trimImageCache(folder, maxBytes, keep);
  }
  static void touchCacheFile(const std::string& path) { ImageCache::touchCacheFile(path); }
  // Answers synchronously, so an uncached URL blocks the caller.
  static std::optional<UIImage> loadImageURLCacheSync(const std::string& url) {
    return ImageCache::loadImageURLCacheSync(url);
  }
  using ImageCompletion = ImageCache::ImageCompletion;
  // The view and the completion are moved on.
  static void loadImageURLCache(const std::string& url, std::shared_ptr<UIView> view,
                                ImageCompletion completion) {
    ImageCache::loadImageURLCache(url, std::move(view), std::move(completion));
  }

  // Sounds (SoundEffects).
  static void playAudioURL(const std::string& url) { SoundEffects::playAudioURL(url); }
  static void playVibrate() { SoundEffects::playVibrate(); }

  // Stock alerts and the colour image (ViewHelpers).
  static void showAlertViewOkTitle(const std::string& title, const std::string& message,
                                   UIAlertViewDelegate* delegate, long tag) {
    ViewHelpers::showAlertViewOkTitle(title, message, delegate, tag);
  }
  static void showAlertViewCloseTitle(const std::string& title, const std::string& message,
                                      UIAlertViewDelegate* delegate, long tag) {
    ViewHelpers::showAlertViewCloseTitle(title, message, delegate, tag);
  }
  static void showAlertViewOkCancelTitle(const std::string& title, const std::string& message,
                                         UIAlertViewDelegate* delegate, long tag) {
    ViewHelpers::showAlertViewOkCancelTitle(title, message, delegate, tag);
  }
  // Builds a 1x1 image of the given colour.
  static UIImage imageWithColor(Color color) { return ViewHelpers::imageWithColor(color); }

  // Text helpers (TextHelpers).
  static std::string getNowDateString() { return TextHelpers::getNowDateString(); }
  // An absent text stays absent.
  static std::optional<std::string> convertURL(const std::optional<std::string>& text) {
    return TextHelpers::convertURL(text);
  }
  // Only a leading '/' is affected.
  static std::optional<std::string> removeFirstSlash(const std::optional<std::string>& text) {
    return TextHelpers::removeFirstSlash(text);
  }
  // Percent-encodes every byte outside the unreserved set.
  static std::string urlEncoding(const std::string& text) { return TextHelpers::urlEncoding(text); }
  // Absent for malformed or non-UTF-8 input.
  static std::optional<std::string> urlDecode(const std::string& text) {
    return TextHelpers::urlDecode(text);
  }
  // A 32-character hex digest.
  static std::string md5(const std::string& text) { return TextHelpers::md5(text); }

 private:
  // Private, so only sharedInstance constructs it.
  GlobalObject();
  // Not owned; every settings read and write goes through it.
  UserDefaults* m_userDefaults;
  // In memory only, so it is lost when the instance is killed or the process ends.
  Dict m_dicShareData;

  // Registered as the write-failure observer and may be called on any thread.
  static void dataFileNotSaved(const std::string& path);
  // `attemptsLeft` counts the remaining one-second looks for the main screen.
  static void showStorageNoticeOverMain(int attemptsLeft);
  enum class StorageNotice { None, Waiting, Shown };
  static StorageNotice s_storageNotice;  // main thread

  // Guards only the creation and deletion of s_instance; the instance's own members are not
  // locked.
  static std::mutex s_lock;
  static GlobalObject* s_instance;
};

}  // namespace corva
