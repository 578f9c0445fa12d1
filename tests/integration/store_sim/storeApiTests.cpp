// The simulator's store API and splash images, over real TLS on loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "simProcess.h"

namespace corva::test {
namespace {

using nlohmann::json;

// The seven splash keys, written as width, uppercase X, height; sizeOfKey depends on that
// uppercase X, and UnknownImagesAreNotFound checks that a lowercase x is not served.
const char* const kMediaKeys[] = {"640X960",   "640X1136",  "750X1334", "1242X2208",
                                  "1440X2560", "1125X2436", "1242X2688"};
// Default form body for post(); RequestsAreJournaledWithTheirFormAndQuery expects the journal to
// hold exactly this text.
const char* const kSplashForm = "code=01&platformCode=02";
// The journal records the query part separately from the path, as "ncode=01&pcode=02".
const char* const kAppVersionPath = "/estore/kr/ko/getAppVersion?ncode=01&pcode=02";

using Size = std::pair<int, int>;

// Reads four bytes from `at`, most significant first, e.g. 00 00 02 EE gives 750. Each byte is
// cast to unsigned char first so that bytes of 0x80 and above do not sign-extend. The caller must
// ensure at + 4 <= size.
uint32_t bigEndian(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// rfind with position 0 can only match at the start, so both checks are starts-with tests on the
// format's signature bytes.
bool isPng(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }
bool isJpeg(const std::string& bytes) { return bytes.rfind("\xff\xd8\xff", 0) == 0; }

// Width and height from the IHDR chunk, which a PNG always has first.
std::optional<Size> pngSize(const std::string& bytes) {
  // Layout: 8 signature bytes, a 4-byte chunk length, the chunk type at offset 12, then width at
  // 16 and height at 20, so 24 bytes are the minimum. A body that fails this check, like
  // broken.png, gives nullopt.
  if (!isPng(bytes) || bytes.size() < 24 || bytes.compare(12, 4, "IHDR") != 0) return std::nullopt;
  return Size(bigEndian(bytes, 16), bigEndian(bytes, 20));
}

// Width and height from the first start-of-frame segment.
std::optional<Size> jpegSize(const std::string& bytes) {
  if (!isJpeg(bytes)) return std::nullopt;
  // Starts just past the 2-byte start-of-image marker. Each segment is 0xFF, a marker byte, then a
  // 2-byte length that counts itself but not the marker, so the next segment begins at at + 2 +
  // length. The walk stops at a non-0xFF byte or when fewer than 10 bytes remain.
  size_t at = 2;
  while (at + 9 < bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xff) {
    const auto marker = static_cast<unsigned char>(bytes[at + 1]);
    const size_t length =
        static_cast<unsigned char>(bytes[at + 2]) << 8 | static_cast<unsigned char>(bytes[at + 3]);
    // Markers 0xC0 to 0xC2 are the start-of-frame variants: byte 4 is the precision, bytes 5 and 6
    // the height, bytes 7 and 8 the width. The result is swapped into (width, height); for
    // 750X1334 the segment holds 05 36 then 02 EE.
    if (marker >= 0xc0 && marker <= 0xc2) {
      auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
      return Size(byte(7) << 8 | byte(8), byte(5) << 8 | byte(6));
    }
    at += 2 + length;
  }
  return std::nullopt;
}

// Splits at the uppercase X: "750X1334" gives x = 3 and {750, 1334}.
Size sizeOfKey(const std::string& key) {
  size_t x = key.find('X');
  return {std::stoi(key.substr(0, x)), std::stoi(key.substr(x + 1))};
}

// Each test gets a new fixture and so its own simulator process, which means the journal, faults
// and scenario start empty. SetUp aborts the test and prints whatever the process printed when
// start-up failed.
class StoreApi : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim.started()) << "output: " << sim.output(); }

  // Returns null JSON after a transport error. Parsing without exceptions turns a non-JSON body
  // into a discarded value, so comparisons fail instead of aborting the test; the Content-Type
  // must match exactly, charset included.
  json post(const char* path, const char* form = kSplashForm) {
    auto result = sim.storeClient()->Post(path, form, "application/x-www-form-urlencoded");
    if (!result) {
      ADD_FAILURE() << path << ": " << httplib::to_string(result.error());
      return nullptr;
    }
    EXPECT_EQ(result->status, 200) << path;
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8");
    return json::parse(result->body, nullptr, false);
  }
  // Like post() but without the Content-Type check.
  json get(const char* path) {
    auto result = sim.storeClient()->Get(path);
    if (!result) {
      ADD_FAILURE() << path << ": " << httplib::to_string(result.error());
      return nullptr;
    }
    EXPECT_EQ(result->status, 200) << path;
    return json::parse(result->body, nullptr, false);
  }
  // The raw result, for image bytes and for cases where a non-200 status is expected.
  httplib::Result fetch(const std::string& path) { return sim.storeClient()->Get(path); }

  SimProcess sim;
};

// --- answers ---------------------------------------------------------------------------

TEST_F(StoreApi, SplashVersionDefaultsToVersionOneWithAllSevenImagesOfTheSimulator) {
  // With no scenario, every media URL is absolute: the store origin, the splash path, the key, and
  // .png.
  json answer = post("/estore/kr/ko/getSplashVersion");
  json medias = json::object();
  for (const char* key : kMediaKeys) {
    medias[key] = sim.storeUrl() + "/images/splash/" + key + ".png";
  }
  EXPECT_EQ(answer, json({{"code", 200}, {"result", {{"version", 1}, {"medias", medias}}}}));
}

TEST_F(StoreApi, AppVersionDefaultsToTheAppsOwnVersion) {
  EXPECT_EQ(get(kAppVersionPath),
            json({{"code", 200},
                  {"version", "3.2.0"},
                  {"updateStartDate", "2024-01-01"},
                  {"storeUrl", "https://apps.corvadin.co.kr/kr/app/corvamall/id1149260012"}}));
}

// One row of the splash table; a null medias only checks that the default seven keys are present.
struct SplashCase {
  const char* name;
  json scenario;
  json code;
  json version;
  json medias;  // with "@" standing for the simulator's origin at the start of a text
};

TEST_F(StoreApi, SplashAnswerCarriesTheScenarioAsGiven) {
  // The rows require values to come back in the type they were given: "7" stays text and 500
  // replaces 200. Only media values starting with "/" gain the store origin; full URLs, numbers,
  // empty text and unknown keys like 999X999 pass unchanged.
  const SplashCase cases[] = {
      {"version as number", {{"splashVersion", 6}}, 200, 6, nullptr},
      {"version as text", {{"splashVersion", "7"}}, 200, "7", nullptr},
      {"version not numeric", {{"splashVersion", "abc"}}, 200, "abc", nullptr},
      {"code as text", {{"splashCode", "200"}}, "200", 1, nullptr},
      {"code 500", {{"splashCode", 500}}, 500, 1, nullptr},
      {"medias: paths, URLs, other values, missing keys",
       {{"medias",
         {{"750X1334", "/images/splash/750X1334.jpg"},
          {"640X960", "https://cdn.example.com/a.png"},
          {"1242X2688", 5},
          {"1125X2436", ""},
          {"999X999", "/images/splash/huge.png"}}}},
       200,
       1,
       {{"750X1334", "@/images/splash/750X1334.jpg"},
        {"640X960", "https://cdn.example.com/a.png"},
        {"1242X2688", 5},
        {"1125X2436", ""},
        {"999X999", "@/images/splash/huge.png"}}},
      {"medias empty", {{"medias", json::object()}}, 200, 1, json::object()},
      {"medias not an object", {{"medias", "none"}}, 200, 1, "none"},
  };
  for (const auto& row : cases) {
    // Scenario members merge into the previous ones, so without clearing, a member left by an
    // earlier row would leak into this row's answer.
    sim.clearScenario();
    sim.setScenario(row.scenario);
    json answer = post("/estore/kr/ko/getSplashVersion");
    EXPECT_EQ(answer["code"], row.code) << row.name;
    EXPECT_EQ(answer["result"]["version"], row.version) << row.name;
    if (row.medias.is_null()) {
      EXPECT_EQ(answer["result"]["medias"].size(), 7u) << row.name;
      continue;
    }
    json expected = row.medias;
    // Expands "@" only in object rows: "@/images/splash/750X1334.jpg" becomes the store URL
    // followed by "/images/splash/750X1334.jpg". A medias that is not an object, like "none", is
    // compared as given.
    if (expected.is_object()) {
      for (auto& [key, value] : expected.items()) {
        if (value.is_string() && value.get<std::string>().rfind('@', 0) == 0) {
          value = sim.storeUrl() + value.get<std::string>().substr(1);
        }
      }
    }
    EXPECT_EQ(answer["result"]["medias"], expected) << row.name;
  }
}

struct AppVersionCase {
  const char* name;
  json scenario;
  json answer;
};

TEST_F(StoreApi, AppVersionAnswerCarriesTheScenarioAsGiven) {
  const std::string defaultStore = "https://apps.corvadin.co.kr/kr/app/corvamall/id1149260012";
  // The whole answer object is compared, so the null storeUrl row checks that the key is absent
  // rather than null.
  const AppVersionCase cases[] = {
      {"newer version and date",
       {{"appVersion", "3.2.1"}, {"updateStartDate", "2020-01-01"}},
       {{"code", 200},
        {"version", "3.2.1"},
        {"updateStartDate", "2020-01-01"},
        {"storeUrl", defaultStore}}},
      {"store address with # and %",
       {{"storeUrl", "https://apps.example.com/app/x?a=1#b%"}},
       {{"code", 200},
        {"version", "3.2.0"},
        {"updateStartDate", "2024-01-01"},
        {"storeUrl", "https://apps.example.com/app/x?a=1#b%"}}},
      {"store address null is left out",
       {{"storeUrl", nullptr}, {"appVersion", "9.0.0"}},
       {{"code", 200}, {"version", "9.0.0"}, {"updateStartDate", "2024-01-01"}}},
      {"code as text, odd date",
       {{"appVersionCode", "200"}, {"updateStartDate", "2024/01/01"}},
       {{"code", "200"},
        {"version", "3.2.0"},
        {"updateStartDate", "2024/01/01"},
        {"storeUrl", defaultStore}}},
  };
  for (const auto& row : cases) {
    sim.clearScenario();
    sim.setScenario(row.scenario);
    EXPECT_EQ(get(kAppVersionPath), row.answer) << row.name;
  }
}

TEST_F(StoreApi, ScenarioChangesShowInTheNextAnswerAndClearingRestoresTheDefaults) {
  // Sets both members, then replaces one of them, then clears: the app version set first must
  // survive the second call, and clearing must bring back both defaults, 1 and "3.2.0".
  sim.setScenario({{"splashVersion", 2}, {"appVersion", "3.3.0"}});
  EXPECT_EQ(post("/estore/kr/ko/getSplashVersion")["result"]["version"], 2);
  sim.setScenario({{"splashVersion", 3}});  // replaces one member, keeps the other
  EXPECT_EQ(post("/estore/kr/ko/getSplashVersion")["result"]["version"], 3);
  EXPECT_EQ(get(kAppVersionPath)["version"], "3.3.0");
  sim.clearScenario();
  EXPECT_EQ(post("/estore/kr/ko/getSplashVersion")["result"]["version"], 1);
  EXPECT_EQ(get(kAppVersionPath)["version"], "3.2.0");
}

TEST_F(StoreApi, RequestsAreJournaledWithTheirFormAndQuery) {
  post("/estore/kr/ko/getSplashVersion");
  get(kAppVersionPath);
  // A fresh simulator journals only these two requests, in order; the path is stored without its
  // query.
  json entries = sim.journal();
  ASSERT_EQ(entries.size(), 2u) << entries.dump(2);
  EXPECT_EQ(entries[0]["method"], "POST");
  EXPECT_EQ(entries[0]["path"], "/estore/kr/ko/getSplashVersion");
  EXPECT_EQ(entries[0]["body"], kSplashForm);
  EXPECT_EQ(entries[1]["method"], "GET");
  EXPECT_EQ(entries[1]["path"], "/estore/kr/ko/getAppVersion");
  EXPECT_EQ(entries[1]["query"], "ncode=01&pcode=02");
}

TEST_F(StoreApi, OnlyTheMethodsTheAppUsesAreServed) {
  auto client = sim.storeClient();
  // Each endpoint is served only for one method: a GET to the splash path and a POST to the
  // app-version path must both give 404, not an answer.
  auto splashByGet = client->Get("/estore/kr/ko/getSplashVersion");
  auto versionByPost = client->Post("/estore/kr/ko/getAppVersion", "", "text/plain");
  ASSERT_TRUE(splashByGet && versionByPost);
  EXPECT_EQ(splashByGet->status, 404);
  EXPECT_EQ(versionByPost->status, 404);
}

TEST_F(StoreApi, FaultsOnTheApiPathsReplaceTheAnswer) {
  // The status fault has times 1 and is used up by the first GET. The body-only fault replaces the
  // splash answer with non-JSON text.
  sim.setFault({{"path", "/estore/kr/ko/getAppVersion"}, {"status", 503}, {"times", 1}});
  sim.setFault({{"path", "/estore/kr/ko/getSplashVersion"}, {"body", "<html>not json</html>"}});
  auto client = sim.storeClient();
  auto version = client->Get(kAppVersionPath);
  auto splash = client->Post("/estore/kr/ko/getSplashVersion", kSplashForm,
                             "application/x-www-form-urlencoded");
  ASSERT_TRUE(version && splash);
  EXPECT_EQ(version->status, 503);
  EXPECT_EQ(splash->body, "<html>not json</html>");
  // get() also expects status 200 here, so a fault that did not wear off shows up twice.
  EXPECT_EQ(get(kAppVersionPath)["code"], 200);  // the one-time fault wore off
}

// --- images ----------------------------------------------------------------------------

TEST_F(StoreApi, EachMediaKeyHasAPngAndAJpegOfItsSize) {
  for (const char* key : kMediaKeys) {
    // Each key is fetched in both formats. The decoded size must match the key, the PNG must
    // contain its closing chunk, and the JPEG must end in the end-of-image marker.
    const Size expected = sizeOfKey(key);
    auto png = fetch(std::string("/images/splash/") + key + ".png");
    ASSERT_TRUE(png) << key;
    EXPECT_EQ(png->status, 200) << key;
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png") << key;
    EXPECT_EQ(pngSize(png->body), expected) << key;
    EXPECT_NE(png->body.find("IEND"), std::string::npos) << key;

    auto jpeg = fetch(std::string("/images/splash/") + key + ".jpg");
    ASSERT_TRUE(jpeg) << key;
    EXPECT_EQ(jpeg->status, 200) << key;
    EXPECT_EQ(jpeg->get_header_value("Content-Type"), "image/jpeg") << key;
    EXPECT_EQ(jpegSize(jpeg->body), expected) << key;
    EXPECT_EQ(jpeg->body.substr(jpeg->body.size() - 2), "\xff\xd9") << key;  // complete
  }
}

TEST_F(StoreApi, TheSplashAnswersUrlsLeadToImages) {
  json medias = post("/estore/kr/ko/getSplashVersion")["result"]["medias"];
  ASSERT_TRUE(medias.is_object());
  const std::string url = medias["750X1334"];
  // The URL must start with the store origin; stripping it gives the path that fetch() sends
  // through the same trusted client.
  ASSERT_EQ(url.rfind(sim.storeUrl(), 0), 0u) << url;
  auto image = fetch(url.substr(sim.storeUrl().size()));
  ASSERT_TRUE(image);
  EXPECT_EQ(pngSize(image->body), Size(750, 1334));
}

TEST_F(StoreApi, SameImageTwiceIsTheSameBytes) {
  // Two fetches must return identical bytes, so images are expected to be the same on every
  // request.
  auto first = fetch("/images/splash/640X960.jpg");
  auto second = fetch("/images/splash/640X960.jpg");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, second->body);
}

TEST_F(StoreApi, FaultImagesAreWhatTheirNamesSay) {
  // The header of huge.png claims 20000 x 20000 while the body stays under 1u << 20 = 1048576
  // bytes.
  auto huge = fetch("/images/splash/huge.png");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 200);
  EXPECT_EQ(huge->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(pngSize(huge->body), Size(20000, 20000));
  EXPECT_LT(huge->body.size(), 1u << 20);  // small on the wire, huge once decoded
  EXPECT_NE(huge->body.find("IEND"), std::string::npos);

  // Served with an image/png type but without the PNG signature and not empty.
  auto broken = fetch("/images/splash/broken.png");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 200);
  EXPECT_EQ(broken->get_header_value("Content-Type"), "image/png");
  EXPECT_FALSE(isPng(broken->body));
  EXPECT_FALSE(broken->body.empty());

  // Keeps the 640X960 header but has no closing chunk and is shorter than the complete
  // 640X960.png.
  auto truncated = fetch("/images/splash/truncated.png");
  auto whole = fetch("/images/splash/640X960.png");
  ASSERT_TRUE(truncated && whole);
  EXPECT_EQ(pngSize(truncated->body), Size(640, 960));
  EXPECT_EQ(truncated->body.find("IEND"), std::string::npos);
  EXPECT_LT(truncated->body.size(), whole->body.size());
}

TEST_F(StoreApi, UnknownImagesAreNotFound) {
  // The size is not a key, the extension is not served, the x is lowercase, and the name is empty.
  for (const char* path : {"/images/splash/100X100.png", "/images/splash/750X1334.gif",
                           "/images/splash/750x1334.png", "/images/splash/.png"}) {
    auto result = fetch(path);
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 404) << path;
  }
}

}  // namespace
}  // namespace corva::test
