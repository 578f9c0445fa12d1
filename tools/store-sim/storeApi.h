// The store's API on the HTTPS server: the splash version, the app version and the splash
// images.
//
//   POST /estore/kr/ko/getSplashVersion     {"code":200,"result":{"version":…,"medias":{…}}}
//   GET  /estore/kr/ko/getAppVersion        {"code":200,"version":…,"updateStartDate":…,
//                                            "storeUrl":…}
//   GET  /images/splash/<key>.png|.jpg      the splash for a media key, at its pixel size
//   GET  /images/splash/huge.png            a valid 20000 × 20000 PNG
//   GET  /images/splash/broken.png          a body that is no image, as image/png
//   GET  /images/splash/truncated.png       a PNG cut off in its image data
//
// Scenario members (each absent member takes its default):
//   splashVersion  number or text, sent as given                        default 1
//   medias         object: media key → simulator path ("/…", made absolute on the address the
//                  request came to) or any other value, sent as given    default all seven keys
//                                                                        → /images/splash/<key>.png
//   splashCode     "code" of the splash answer                          default 200
//   appVersion     "version" of the app-version answer                  default "3.2.0"
//   updateStartDate                                                     default "2024-01-01"
//   storeUrl       text; null leaves "storeUrl" out of the answer       default the app's store
//   page appVersionCode "code" of the app-version answer                     default 200
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "simServer.h"
#include "splashImages.h"

namespace storesim {

// `scenario` is the whole scenario object; `origin` is "https://HOST:PORT".
nlohmann::json splashVersionAnswer(const nlohmann::json& scenario, const std::string& origin);
nlohmann::json appVersionAnswer(const nlohmann::json& scenario);

void addStoreApiRoutes(SimServer& server, SplashImages& images);

}  // namespace storesim
