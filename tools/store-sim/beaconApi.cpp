/*
 * Canned answers for the store simulator's beacon API. addBeaconRoutes registers one POST route
 * whose last path segment names the API. Its handler parses the body, asks beaconAnswer for that
 * name, and wraps the result in the success code and message, unless the scenario's beaconAnswers
 * member replaces it. Unknown names get 404; a known name with a body that is not JSON gets status
 * 200 with code 201.
 */
#include "beaconApi.h"

namespace storesim {
namespace {

const char* const kOkCode = "0000";
const char* const kOkMessage = "성공";

// The service answers a body that does not parse with its code 201.
const char* const kNotJsonCode = "201";
const char* const kNotJsonMessage = "JSON 형식이 아님";

// Returns the key's value only when object is an object and the value is a string. Anything else,
// such as a missing key, a number or null, yields fallback instead of throwing.
std::string textOr(const nlohmann::json& object, const char* key, const std::string& fallback) {
  if (!object.is_object()) return fallback;
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

}  // namespace

// Returns null only for names not listed, which the route turns into 404. A missing or non-object
// request leaves data and deviceInfo as empty objects, so textOr falls back to its defaults.
nlohmann::json beaconAnswer(const std::string& name, const nlohmann::json& request) {
  const nlohmann::json data =
      request.is_object() && request.contains("data") ? request["data"] : nlohmann::json::object();
  const nlohmann::json device = request.is_object() && request.contains("deviceInfo")
                                    ? request["deviceInfo"]
                                    : nlohmann::json::object();
  if (name == "beaconMapping") {
    return {{"data",
             {{"beaconList",
               {{{"uuid", "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0"},
                 {"major", "1"},
                 {"minor", "1"},
                 {"storeCode", "SEOUL01"}}}}}}};
  }
  if (name == "certification") {
    return {{"data",
             {{"authKey", "sim-auth-" + textOr(device, "deviceUuid", "unknown")},
              {"expireDate", "20991231235959"}}}};
  }
  if (name == "uuidList") {
    return {{"data", {{"uuidList", {"E2C56DB5-DFFB-48D2-B060-D0F5A71096E0"}}}}};
  }
  if (name == "setAgreement") {
    return {{"data", {{"agreeYn", textOr(data, "agreeYn", "Y")}}}};
  }
  if (name == "getAgreement") {
    return {{"data", {{"agreeYn", "N"}, {"agreeDate", ""}}}};
  }
  if (name == "appInfo") {
    return {{"data",
             {{"appStore", textOr(data, "appStore", "0012")},
              {"appVersion", "1.0.0"},
              {"forceUpdateYn", "N"}}}};
  }
  if (name == "myPocketCount") return {{"data", {{"count", 0}}}};
  if (name == "isMscProduct") return {{"data", {{"mscYn", "N"}}}};
  if (name == "isMscCoupon") return {{"data", {{"mscYn", "N"}}}};
  if (name == "getCart")
    return {{"data", {{"cartCount", 0}, {"cartList", nlohmann::json::array()}}}};
  return nullptr;
}

void addBeaconRoutes(SimServer& server) {
  server.addRoute(
      kBeaconSite, "POST", "/osd/bms_api/([A-Za-z]+)",
      [&server](const httplib::Request& req, const std::smatch& match, httplib::Response& res) {
        const std::string name = match[1].str();
        nlohmann::json request = nlohmann::json::parse(req.body, nullptr, false);
        // A body that fails to parse is passed on as null so the name lookup still runs first;
        // this keeps unknown names at 404 even when the body is broken.
        nlohmann::json answer = beaconAnswer(name, request.is_discarded() ? nullptr : request);
        if (answer.is_null()) {
          return answerJson(res, 404, {{"error", "no such API"}, {"name", name}});
        }
        if (request.is_discarded()) {
          return answerJson(res, 200, {{"rCode", kNotJsonCode}, {"rMsg", kNotJsonMessage}});
        }
        // A scenario member "beaconAnswers": {"<name>": {...}} replaces the canned answer.
        nlohmann::json scripted = server.scenario().get("beaconAnswers");
        // Scripted answers are sent as they are, without rCode and rMsg added.
        if (scripted.is_object() && scripted.contains(name)) {
          return answerJson(res, 200, scripted[name]);
        }
        nlohmann::json body = {{"rCode", kOkCode}, {"rMsg", kOkMessage}};
        // update copies answer's top-level keys over the two status keys; each canned answer adds
        // only data.
        body.update(answer);
        answerJson(res, 200, body);
      });
}

}  // namespace storesim
