/*
 * Builds the JSON answers to the splash-version and app-version requests from the current
 * scenario, and registers the store site's routes for them and for the splash images. Through
 * memberOr, each scenario member that is present replaces its default as given, null included.
 * Handlers take a fresh scenario snapshot on each request and get image bytes from the shared
 * SplashImages. They capture that object and the server by reference, so both must outlive the
 * registered routes.
 */
#include "storeApi.h"

#include <cctype>

namespace storesim {
namespace {

constexpr const char* kDefaultAppVersion = "3.2.0";  // the app's own: no update by default
constexpr const char* kDefaultUpdateStartDate = "2024-01-01";
constexpr const char* kDefaultStoreUrl =
    "https://apps.corvadin.co.kr/kr/app/corvamall/id1149260012";

// A present member is returned even when it is null, which appVersionAnswer relies on to leave
// storeUrl out.
nlohmann::json memberOr(const nlohmann::json& scenario, const char* name, nlohmann::json fallback) {
  auto found = scenario.find(name);
  return found == scenario.end() ? std::move(fallback) : *found;
}

// The address the request came to, so image URLs name the host the app already trusts.
// A Host header of unexpected form falls back to the address the server listens on.
std::string originOf(const httplib::Request& request, const SimServer& server) {
  const std::string host = request.get_header_value("Host");
  bool clean = !host.empty() && host.size() < 256;
  for (char c : host) {
    clean = clean && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
                      c == ':' || c == '[' || c == ']');
  }
  return clean ? "https://" + host : server.storeUrl();
}

void answerImage(httplib::Response& response, const std::string& bytes, const char* type) {
  // no-store makes every image fetch reach the simulator.
  response.set_header("Cache-Control", "no-store");
  response.set_content(bytes, type);
}

}  // namespace

nlohmann::json splashVersionAnswer(const nlohmann::json& scenario, const std::string& origin) {
  nlohmann::json medias = nlohmann::json::object();
  for (const char* key : kMediaKeys) medias[key] = "/images/splash/" + std::string(key) + ".png";
  // A scenario's medias replaces the whole default object, not single keys.
  medias = memberOr(scenario, "medias", medias);
  if (medias.is_object()) {
    for (auto& [key, value] : medias.items()) {
      if (value.is_string() && value.get<std::string>().rfind('/', 0) == 0) {
        value = origin + value.get<std::string>();
      }
    }
  }
  // The HTTP status is always 200; only the code in the body follows the scenario.
  return {{"code", memberOr(scenario, "splashCode", 200)},
          {"result",
           {{"version", memberOr(scenario, "splashVersion", 1)}, {"medias", std::move(medias)}}}};
}

nlohmann::json appVersionAnswer(const nlohmann::json& scenario) {
  nlohmann::json answer = {
      {"code", memberOr(scenario, "appVersionCode", 200)},
      {"version", memberOr(scenario, "appVersion", kDefaultAppVersion)},
      {"updateStartDate", memberOr(scenario, "updateStartDate", kDefaultUpdateStartDate)}};
  nlohmann::json storeUrl = memberOr(scenario, "storeUrl", kDefaultStoreUrl);
  // A storeUrl set to null in the scenario removes the member; an absent one takes the default.
  if (!storeUrl.is_null()) answer["storeUrl"] = std::move(storeUrl);
  return answer;
}

void addStoreApiRoutes(SimServer& server, SplashImages& images) {
  using httplib::Request;
  using httplib::Response;

  server.addRoute(kStoreSite, "POST", "/estore/kr/ko/getSplashVersion",
                  [&server](const Request& req, const std::smatch&, Response& res) {
                    answerJson(
                        res, 200,
                        splashVersionAnswer(server.scenario().snapshot(), originOf(req, server)));
                  });
  server.addRoute(kStoreSite, "GET", "/estore/kr/ko/getAppVersion",
                  [&server](const Request&, const std::smatch&, Response& res) {
                    answerJson(res, 200, appVersionAnswer(server.scenario().snapshot()));
                  });

  // These fixed names cannot match the generic pattern below, which needs digits, an X and digits.
  server.addRoute(kStoreSite, "GET", "/images/splash/huge\\.png",
                  [&images](const Request&, const std::smatch&, Response& res) {
                    answerImage(res, images.huge(), "image/png");
                  });
  server.addRoute(kStoreSite, "GET", "/images/splash/truncated\\.png",
                  [&images](const Request&, const std::smatch&, Response& res) {
                    answerImage(res, images.truncated(), "image/png");
                  });
  server.addRoute(kStoreSite, "GET", "/images/splash/broken\\.png",
                  [](const Request&, const std::smatch&, Response& res) {
                    // An HTML body labelled image/png, so the content type and the bytes disagree.
                    answerImage(res, "<html><body>이미지가 아닙니다</body></html>\n", "image/png");
                  });
  server.addRoute(
      kStoreSite, "GET", "/images/splash/([0-9]+X[0-9]+)\\.(png|jpg)",
      [&images](const Request&, const std::smatch& match, Response& res) {
        // match[2] is the extension and match[1] the key, so "1242X2208.jpg" asks for the JPEG of
        // 1242X2208.
        const bool png = match[2] == "png";
        std::optional<std::string> image =
            images.get(match[1].str(), png ? ImageFormat::kPng : ImageFormat::kJpeg);
        // A well-formed key outside kMediaKeys, such as "100X100", or a failed drawing is answered
        // with 404 and the key echoed back.
        if (!image) {
          return answerJson(res, 404, {{"error", "no such media key"}, {"key", match[1].str()}});
        }
        answerImage(res, *image, png ? "image/png" : "image/jpeg");
      });
}

}  // namespace storesim
