// The version check at start and the forced-update notice.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/http.h"
#include "ui/uiView.h"

namespace corva {

class globalInfo;

// The notice's only button; it carries the store address to forceUpdateConfirmTapped.
class ForceUpdateButton : public UIButton {
 public:
  CORVA_DECLARE_CLASS(ForceUpdateButton)
  using UIButton::UIButton;
  std::optional<std::string> storeUrl;
};

// What the answer to the version request decides: go on, or stop on the notice.
struct VersionCheckOutcome {
  bool forceUpdate = false;
  std::optional<std::string> storeUrl;
};

class VersionManager {
 public:
  // Made on first use, exactly once, from any thread.
  static VersionManager* sharedInstance();
  // Drops the shared instance (tests, between cases); the next use makes a new one.
  static void resetSharedInstance();

  VersionManager();
  ~VersionManager();

  const std::shared_ptr<globalInfo>& info() const { return m_info; }
  void setInfo(std::shared_ptr<globalInfo> info) { m_info = std::move(info); }

  // Main thread. Asks the store for the current version; `completion(true)` runs on the main
  // thread when the start may go on, and never when the update is forced (the notice shows).
  void checkVersionWithCompletion(std::function<void(bool)> completion);

  // True when `local` is older than `remote` in its first three parts and the local midnight
  // that starts `forceStartDate` ("yyyy-MM-dd") has come. Reads "now" from the clock.
  bool isForceUpdateRequiredWithLocal(const std::string& local, const std::string& remote,
                                      const std::string& forceStartDate) const;
  static bool isForceUpdateRequired(const std::string& local, const std::string& remote,
                                    const std::string& forceStartDate,
                                    std::chrono::system_clock::time_point now);

  // Main thread. Covers the key window with the notice; nothing without a key window.
  void showForceUpdateAlertWithStoreUrl(const std::optional<std::string>& storeUrl);
  // Main thread. Opens the store address the button carries (https only), then ends the app.
  void forceUpdateConfirmTapped(UIButton& sender);

  // --- pieces, callable from any thread ---
  // Reads the answer to the version request; absent means "go on" (the reason is logged).
  static std::optional<VersionCheckOutcome> decide(const HttpResponse& response,
                                                   const std::string& installedVersion,
                                                   std::chrono::system_clock::time_point now);
  // Leading integer of one version part ("10" → 10, "3b" → 3, "" or "x" → 0).
  static long long versionPartValue(const std::string& part);
  // Local midnight that starts a "yyyy-MM-dd" day in the process's time zone, in seconds since
  // the epoch (far dates overflow a time_point); absent when the text is no such date.
  static std::optional<long long> startOfDay(const std::string& date);
  // Percent-encodes everything a URL query may not hold as it is.
  static std::string percentEncodeForQuery(const std::string& text);

 private:
  std::shared_ptr<globalInfo> m_info;
};

}  // namespace corva
