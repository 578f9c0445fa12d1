// The beacon service's client: reachability questions, the device-information body and the
// calls, each logged to the per-launch log file.
#include "services/beaconService.h"

#include <atomic>
#include <future>
#include <thread>

#include "platform/log.h"
#include "services/globalObject.h"
#include "services/logFile.h"
#include "services/services.h"

namespace corva {

namespace {
using json = nlohmann::json;

const char* kNoNetwork = "인터넷 연결이 필요합니다.";
const char* kNetworkTrouble = "네트워크 이용이 원활하지 않습니다.\n잠시후 다시 이용해주세요.";

// Has the shape of a service answer, with a fixed code and one of the two texts above, so callers
// read local failures the same way as the service's own.
json errorAnswer(const char* message) { return {{"rCode", "99999"}, {"rMsg", message}}; }

// The services' own base wins; otherwise the bundle's setting is used, and failing that the
// built-in default.
std::string beaconBase() {
  Services& s = Services::current();
  if (!s.beaconBase.empty()) return s.beaconBase;
  return s.bundle.string("CorvaBeaconServiceURL", "http://bms.corvadin.co.kr:8021/osd/bms_api/");
}

// A copy of a request body for logs: tokens and push identifiers keep a prefix and length.
json redactedForLog(json body) {
  // Only string values of the two keys change, at the top level and inside deviceInfo; the body
  // that is sent stays untouched because this works on a copy.
  auto scrub = [](json& object) {
    if (!object.is_object()) return;
    for (const char* key : {"token", "regId"}) {
      if (object.contains(key) && object[key].is_string()) {
        object[key] = redact(object[key].get<std::string>());
      }
    }
  };
  scrub(body);
  if (body.is_object() && body.contains("deviceInfo")) scrub(body["deviceInfo"]);
  return body;
}

}  // namespace

// State 0 counts as no network; checkWifiEnable accepts only 1.
bool BeaconService::checkNetworkEnable() { return getNetworkState() != 0; }

bool BeaconService::checkWifiEnable() { return getNetworkState() == 1; }

long BeaconService::getNetworkState() {
  Reachability* r = Services::current().reachability;
  // Without a reachability service the state is 0, so every call then answers the no-network
  // error.
  return r ? r->currentStatus() : 0;
}

namespace {
// Set from the main thread at quit and read by threads waiting in deviceInfoBodyFromMainThread.
std::atomic<bool> g_stopping{false};
}  // namespace

void BeaconService::stopServiceCalls() { g_stopping = true; }
void BeaconService::resumeServiceCalls() { g_stopping = false; }

nlohmann::json BeaconService::apiCommonBodyDeviceInfo() {
  // Only the quit path leaves the body absent, and the caller then gets an empty object.
  return deviceInfoBodyFromMainThread().value_or(json::object());
}

std::optional<nlohmann::json> BeaconService::deviceInfoBodyFromMainThread() {
  Services& s = Services::current();
  // Without a main queue there is nowhere to post, so the body is built on the calling thread.
  if (std::this_thread::get_id() == s.mainThread || !s.queue) return deviceInfoBody();
  // The shared dictionary belongs to the main thread: build the body there and wait for it.
  auto promise = std::make_shared<std::promise<json>>();
  std::future<json> body = promise->get_future();
  // The promise is shared with the posted task, so it still has an owner if the waiter gives up
  // first.
  s.queue->post([promise] { promise->set_value(deviceInfoBody()); });
  // Polling every 50 ms lets stopServiceCalls end the wait; the posted task may still run
  // afterwards, and its result then goes unused.
  while (body.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (g_stopping) return std::nullopt;
  }
  return body.get();
}

nlohmann::json BeaconService::deviceInfoBody() {
  GlobalObject* self = GlobalObject::sharedInstance();
  std::string udid = self->getShareDataForKey("SD_UDID");
  std::string pushId = self->getUserDefaults().stringForKey("UD_PUSH_ID").value_or("");
  std::string userId = self->getShareDataForKey("SD_USER_ID");
  std::string machine = self->getShareDataForKey("SD_MACHINE");
  // Of the logged values, only the push id is redacted.
  diag(
      ">>>>>> %s - deviceUuid:%s, regId:%s, userId:%s, appLang:%s, osType:%s, modalName:%s, "
      "packageName:%s",
      "GlobalObject::apiCommonBodyDeviceInfo", udid.c_str(), redact(pushId).c_str(), userId.c_str(),
      "61", "I", machine.c_str(), "com.corvatrade");
  // Without a stored push id, regId carries the UDID.
  std::string regId = pushId.empty() ? udid : pushId;
  return {
      {"uuid", self->getShareDataForKey("SD_REAL_NOW_BANCH_UUID")},
      {"deviceUuid", udid},
      {"regId", regId},
      {"userId", userId},
      {"token", self->getShareDataForKey("SD_USER_TOKEN")},
      {"appLang", "61"},
      {"osType", "I"},
      {"modelName", machine},
      {"packageName", "com.corvatrade"},
  };
}

nlohmann::json BeaconService::sendHttpPost(const std::string& apiName, const nlohmann::json& body,
                                           Duration timeout) {
  const char* fn = "GlobalObject::sendHttpPost";
  if (!checkNetworkEnable()) {
    LogFile::writeLog(std::string(">>>>>> ") + fn + " - 네틍워크 비활성");
    diag(">>>>>> %s - 네트워크 비활성", fn);
    return errorAnswer(kNoNetwork);
  }
  // The replace handler keeps invalid UTF-8 in strings from throwing during the dump.
  std::string payload = body.dump(2, ' ', false, json::error_handler_t::replace);
  std::string base = beaconBase();
  // The log line shows the redacted copy, while the payload sent carries the real values.
  std::string line = std::string(">>>>>> ") + fn + " - url:" + base + apiName + ", data:" +
                     redactedForLog(body).dump(2, ' ', false, json::error_handler_t::replace);
  diag("%s", line.c_str());
  LogFile::writeLog(line);

  HttpRequest request;
  request.method = "POST";
  request.url = base + apiName;
  request.timeout = timeout;
  // The length counts the bytes of the dumped JSON that goes out as the body.
  request.headers = {{"Content-Length", std::to_string(payload.size())},
                     {"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = payload;
  HttpClient* http = Services::current().http;
  // Having no HTTP client gives a response with an error text, which the next check turns into the
  // network-trouble answer.
  HttpResponse response =
      http ? http->sendBlocking(request) : HttpResponse{0, {}, "", "no HTTP client"};

  // A status of 0 with an empty body counts as no answer, even without an error text.
  if (response.error || (response.status == 0 && response.body.empty())) {
    diag(">>>>>> %s - error:%s", fn, response.error.value_or("no answer").c_str());
    return errorAnswer(kNetworkTrouble);
  }
  // Any status other than 200, including other 2xx codes, gives the network-trouble answer.
  if (response.status != 200) {
    diag(">>>>>> %s - url:%s, statusCode:%ld", fn, apiName.c_str(),
         static_cast<long>(response.status));
    return errorAnswer(kNetworkTrouble);
  }
  diag(">>>>>> %s - url:%s, returnString:%s", fn, apiName.c_str(),
       response.body.substr(0, 4096).c_str());
  // Parses without exceptions; a body that is not JSON comes back as discarded.
  json answer = json::parse(response.body, nullptr, false);
  if (answer.is_discarded()) {
    diag(">>>>>> %s - error : %s", fn, "the answer is not JSON");
    return errorAnswer(kNetworkTrouble);
  }
  return answer;
}

nlohmann::json BeaconService::apiCommon(const std::optional<nlohmann::json>& data,
                                        const std::string& apiName) {
  // Absent only when stopServiceCalls ended the wait, so no request is sent at quit.
  std::optional<json> deviceInfo = deviceInfoBodyFromMainThread();
  if (!deviceInfo) {
    diag(">>>>>> %s - the app is quitting: %s not sent", "GlobalObject::apiCommon",
         apiName.c_str());
    return errorAnswer(kNetworkTrouble);
  }
  json envelope = {{"companyGroup", "corva"}, {"deviceInfo", *deviceInfo}};
  // Calls without data send no "data" key at all, rather than a null.
  if (data) envelope["data"] = *data;
  return sendHttpPost(apiName, envelope);
}

nlohmann::json BeaconService::apiBeaconMapping(const nlohmann::json& data) {
  return apiCommon(data, "beaconMapping");
}
nlohmann::json BeaconService::apiCertification() {
  return apiCommon(std::nullopt, "certification");
}
nlohmann::json BeaconService::apiUuidList() { return apiCommon(std::nullopt, "uuidList"); }
nlohmann::json BeaconService::apiSetAgreement(const nlohmann::json& data) {
  return apiCommon(data, "setAgreement");
}
nlohmann::json BeaconService::apiGetAgreement() { return apiCommon(std::nullopt, "getAgreement"); }
nlohmann::json BeaconService::apiAppInfo() {
  return apiCommon(json{{"appStore", "0012"}}, "appInfo");
}
nlohmann::json BeaconService::apiMyPocketCount() {
  return apiCommon(std::nullopt, "myPocketCount");
}
nlohmann::json BeaconService::apiIsMscProduct(const nlohmann::json& data) {
  return apiCommon(data, "isMscProduct");
}
nlohmann::json BeaconService::apiIsMscCoupon(const nlohmann::json& data) {
  return apiCommon(data, "isMscCoupon");
}
nlohmann::json BeaconService::apiGetCart() { return apiCommon(std::nullopt, "getCart"); }

// Codes outside the listed ones, 0 among them, give the success text.
std::string BeaconService::getCodeStr(long code) {
  const char* message = "성공";
  switch (code) {
    case 100:
      message = "인증키발급 실패";
      break;
    case 101:
      message = "인증 실패";
      break;
    case 102:
      message = "인증 유효기간 초과";
      break;
    case 200:
      message = "필수값이 없음";
      break;
    case 201:
      message = "JSON 형식이 아님";
      break;
    case 202:
      message = "데이터 타입이 다름";
      break;
    case 300:
      message = "입력실패";
      break;
    case 301:
      message = "수정실패";
      break;
    case 302:
      message = "삭제실패";
      break;
    case 303:
      message = "데이터 없음";
      break;
    case 304:
      message = "이미 데이터 존재";
      break;
    case 310:
      message = "내부 오류 발생";
      break;
    case 311:
      message = "NOT FOUND";
      break;
    default:
      break;
  }
  diag(">>>>>> %s - Code:%s", "GlobalObject::getCodeStr", message);
  return message;
}

}  // namespace corva
