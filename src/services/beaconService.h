// The beacon service's client: reachability questions, the device-information body every call
// carries, the calls themselves and the answer codes' texts.
#pragma once
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/mainQueue.h"

namespace corva {

class BeaconService {
 public:
  static bool checkNetworkEnable();
  static bool checkWifiEnable();
  static long getNetworkState();
  // Built on the main thread: called elsewhere, it waits for the main queue to build it.
  static nlohmann::json apiCommonBodyDeviceInfo();
  // At quit: service calls waiting for the main thread give up (they answer the error answer).
  static void stopServiceCalls();
  static void resumeServiceCalls();  // tests
  static nlohmann::json sendHttpPost(const std::string& apiName, const nlohmann::json& body,
                                     Duration timeout = std::chrono::seconds(180));
  static nlohmann::json apiCommon(const std::optional<nlohmann::json>& data,
                                  const std::string& apiName);
  static nlohmann::json apiBeaconMapping(const nlohmann::json& data);
  static nlohmann::json apiCertification();
  static nlohmann::json apiUuidList();
  static nlohmann::json apiSetAgreement(const nlohmann::json& data);
  static nlohmann::json apiGetAgreement();
  static nlohmann::json apiAppInfo();
  static nlohmann::json apiMyPocketCount();
  static nlohmann::json apiIsMscProduct(const nlohmann::json& data);
  static nlohmann::json apiIsMscCoupon(const nlohmann::json& data);
  static nlohmann::json apiGetCart();
  static std::string getCodeStr(long code);

 private:
  static nlohmann::json deviceInfoBody();
  static std::optional<nlohmann::json> deviceInfoBodyFromMainThread();
};

}  // namespace corva
