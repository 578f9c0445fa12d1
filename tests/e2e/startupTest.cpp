// The start-up gate on the real app against the simulator: a newer splash is downloaded, stored as
// PNG and shown by the container; a forced update stops the app at its notice.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <variant>
#include <vector>

#include "simProcess.h"
#include "support/appProcess.h"

namespace corva {
namespace {

using nlohmann::json;
using test::AppProcess;
using test::readFile;
using test::SimProcess;

constexpr const char* kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr const char* kHomePath = "/estore/kr/ko";
constexpr const char* kSplashPath = "/estore/kr/ko/getSplashVersion";
constexpr const char* kAppVersionPath = "/estore/kr/ko/getAppVersion";
constexpr const char* kMediaKeys[] = {"640X960",   "640X1136",  "750X1334", "1242X2208",
                                      "1440X2560", "1125X2436", "1242X2688"};

uint32_t bigEndian32(const std::string& b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
         (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}

uint32_t crc32(const std::string& bytes, size_t from, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = from; i < from + length; ++i) {
    crc ^= uint8_t(bytes[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

struct Decoded {
  uint32_t width = 0;
  uint32_t height = 0;
  int channels = 0;    // 8-bit samples per pixel (only 8-bit images keep their pixels)
  std::string pixels;  // unfiltered rows, without their filter bytes
  // Red, green, blue of one pixel (grey repeated for a grey image).
  std::array<int, 3> rgb(uint32_t x, uint32_t y) const {
    const size_t at = (size_t(y) * width + x) * channels;
    auto sample = [&](int c) { return int(uint8_t(pixels[at + (channels >= 3 ? c : 0)])); };
    return {sample(0), sample(1), sample(2)};
  }
};

// Undoes PNG's per-row filters (8-bit samples, `bpp` bytes per pixel) in place.
std::string unfiltered(const std::string& filtered, size_t rows, size_t rowBytes, size_t bpp) {
  std::string out(rows * rowBytes, '\0');
  auto at = [&](size_t row, size_t i) -> int {
    return int(uint8_t(out[row * rowBytes + i]));
  };
  for (size_t row = 0; row < rows; ++row) {
    const int filter = uint8_t(filtered[row * (1 + rowBytes)]);
    for (size_t i = 0; i < rowBytes; ++i) {
      const int raw = uint8_t(filtered[row * (1 + rowBytes) + 1 + i]);
      const int left = i >= bpp ? at(row, i - bpp) : 0;
      const int up = row > 0 ? at(row - 1, i) : 0;
      const int corner = row > 0 && i >= bpp ? at(row - 1, i - bpp) : 0;
      int predicted = 0;
      if (filter == 1) predicted = left;
      if (filter == 2) predicted = up;
      if (filter == 3) predicted = (left + up) / 2;
      if (filter == 4) {
        const int p = left + up - corner;
        const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - corner);
        predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
      }
      out[row * rowBytes + i] = char((raw + predicted) & 0xff);
    }
  }
  return out;
}

// Decodes a non-interlaced PNG far enough to know it is whole: every chunk's CRC holds, the
// image data inflates (zlib, loaded at run time: the test links no image library) to exactly one
// filter byte plus one row of pixels per line, and every filter byte is a known filter. Answers
// the size, or an error text.
std::variant<Decoded, std::string> decodePng(const std::string& png) {
  if (png.size() < 8 || png.compare(0, 8, kPngSignature, 8) != 0) return "no PNG signature";
  Decoded size;
  int channels = 0, depth = 0;
  std::string data;
  bool ended = false;
  for (size_t at = 8; !ended;) {
    if (at + 12 > png.size()) return "cut off before IEND";
    const uint32_t length = bigEndian32(png, at);
    const std::string type = png.substr(at + 4, 4);
    if (length > png.size() - at - 12) return "chunk " + type + " runs past the end";
    if (crc32(png, at + 4, length + 4) != bigEndian32(png, at + 8 + length)) {
      return "bad CRC in " + type;
    }
    if (at == 8 && type != "IHDR") return "IHDR is not first";
    if (type == "IHDR") {
      size.width = bigEndian32(png, at + 8);
      size.height = bigEndian32(png, at + 12);
      depth = uint8_t(png[at + 16]);
      static const int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
      const int colour = uint8_t(png[at + 17]);
      channels = colour <= 6 ? kChannels[colour] : 0;
      if (channels == 0 || uint8_t(png[at + 20]) != 0) return "unexpected colour type or interlace";
    } else if (type == "IDAT") {
      data += png.substr(at + 8, length);
    } else if (type == "IEND") {
      ended = true;
    }
    at += 12 + length;
  }
  using Uncompress = int (*)(unsigned char*, unsigned long*, const unsigned char*, unsigned long);
  void* zlib = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!zlib) return "zlib is not available";
  auto uncompress = reinterpret_cast<Uncompress>(dlsym(zlib, "uncompress"));
  if (!uncompress) return "zlib has no uncompress";
  const size_t rowBytes = (size_t(size.width) * channels * depth + 7) / 8;
  const size_t expected = size_t(size.height) * (1 + rowBytes);
  std::string pixels(expected + 1, '\0');  // one spare byte shows an overlong stream
  unsigned long produced = pixels.size();
  int status = uncompress(reinterpret_cast<unsigned char*>(pixels.data()), &produced,
                          reinterpret_cast<const unsigned char*>(data.data()), data.size());
  if (status != 0) return "image data does not inflate (zlib " + std::to_string(status) + ")";
  if (produced != expected) return "image data holds " + std::to_string(produced) + " bytes";
  for (size_t row = 0; row < size.height; ++row) {
    if (uint8_t(pixels[row * (1 + rowBytes)]) > 4)
      return "bad filter on row " + std::to_string(row);
  }
  if (depth == 8) {
    size.channels = channels;
    size.pixels = unfiltered(pixels, size.height, rowBytes, size_t(channels));
  }
  return size;
}

// Depth-first search of the `views` tree of a state.
const json* findView(const json& view, const std::function<bool(const json&)>& match) {
  if (!view.is_object()) return nullptr;
  if (match(view)) return &view;
  if (view.contains("subviews")) {
    for (const auto& child : view["subviews"]) {
      if (const json* found = findView(child, match)) return found;
    }
  }
  return nullptr;
}

bool hasText(const json& state, const std::string& text) {
  return findView(state["views"], [&](const json& v) {
           return v.value("text", "") == text || v.value("title", "") == text;
         }) != nullptr;
}

// The journal's requests to `path`, in the order they came.
std::vector<size_t> positionsOf(const json& journal, const std::string& path) {
  std::vector<size_t> out;
  for (size_t i = 0; i < journal.size(); ++i) {
    if (journal[i]["path"] == path) out.push_back(i);
  }
  return out;
}

// Local date `days` from today, as the store writes it ("yyyy-MM-dd").
std::string localDate(int days) {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  t.tm_mday += days;
  t.tm_hour = 12;  // clear of any daylight-saving edge
  t.tm_isdst = -1;
  std::mktime(&t);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &t);
  return text;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim.started()) << sim.output(); }

  AppProcess::Config config(std::vector<std::string> extra = {}) {
    return {.binary = CORVAMALL_PATH,
            .dataDir = dataDir(),
            .store = sim.storeUrl(),
            .trustCert = sim.caFile().string(),
            .extraArgs = std::move(extra),
            .logPath = {}};
  }
  std::string dataDir() const { return dir.path() + "/data"; }
  std::string splashFile() const { return dataDir() + "/Documents/new_splash.png"; }

  SimProcess sim;
  test::TempDir dir;
};

// --- A newer splash -------------------------------------------------------------------------

struct SplashCase {
  const char* screen;
  json medias;  // key → path; every image JPEG
  const char* expectedKey;
  uint32_t width, height;
  std::array<int, 3> colour;  // the simulator's colour for the key, 0-255
  friend void PrintTo(const SplashCase& c, std::ostream* os) { *os << c.screen; }
};

json allJpeg() {
  json medias = json::object();
  for (const char* key : kMediaKeys) medias[key] = std::string("/images/splash/") + key + ".jpg";
  return medias;
}

json allJpegWithout(const char* missing) {
  json medias = allJpeg();
  medias.erase(missing);
  return medias;
}

class StartupNewSplashTest : public StartupTest,
                             public ::testing::WithParamInterface<SplashCase> {};

// The seeded splash from the app's resources is 750 × 1334 on these screens, so a file of the
// key's size can only be the download.
INSTANTIATE_TEST_SUITE_P(
    Screens, StartupNewSplashTest,
    ::testing::Values(
        SplashCase{"414x896", allJpeg(), "1242X2688", 1242, 2688, {158, 51, 46}},
        SplashCase{"375x812", allJpegWithout("1125X2436"), "1242X2688", 1242, 2688, {158, 51, 46}},
        SplashCase{"414x736", allJpegWithout("1242X2208"), "1440X2560", 1440, 2560, {89, 71, 153}}),
    [](const auto& info) { return "Screen" + std::string(info.param.screen).substr(4); });

TEST_P(StartupNewSplashTest, IsStoredAsPngBeforeTheVersionCheckAndShownByTheContainer) {
  const SplashCase& c = GetParam();
  sim.setScenario({{"splashVersion", 7}, {"medias", c.medias}});

  AppProcess app(config({"--screen", c.screen}));
  ASSERT_TRUE(app.start()) << app.log();
  json s = app.waitFor([](const json& s) { return s["root"] == "UITabBarController"; },
                       std::chrono::seconds(25));
  ASSERT_EQ(s["root"], "UITabBarController") << app.log();

  // The container's splash cover shows the downloaded file (it stays up for 3 seconds).
  const json* cover = findView(s["views"], [&](const json& v) {
    return v["class"] == "UIImageView" && v.value("image", "") == splashFile();
  });
  ASSERT_NE(cover, nullptr) << s["views"].dump();
  const std::string shot = dir.path() + "/container.png";
  auto answer = app.send({{"cmd", "screenshot"}, {"path", shot}});
  ASSERT_EQ(answer.value_or(json())["ok"], true) << answer.value_or(json()).dump();
  EXPECT_EQ(readFile(shot).compare(0, 8, kPngSignature, 8), 0);
  // Drawn in its own colours: beside the text, halfway down, the picture's flat background.
  auto drawn = decodePng(readFile(shot));
  ASSERT_TRUE(std::holds_alternative<Decoded>(drawn)) << std::get<std::string>(drawn);
  const Decoded& frame = std::get<Decoded>(drawn);
  ASSERT_GT(frame.channels, 0);
  const std::array<int, 3> seen = frame.rgb(20, frame.height / 2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(seen[i], c.colour[i], 8) << "channel " << i << " of the splash in " << shot;
  }

  // A PNG of the chosen key's size, though the server sent JPEG, private to the user.
  const std::string stored = readFile(splashFile());
  auto decoded = decodePng(stored);
  ASSERT_TRUE(std::holds_alternative<Decoded>(decoded)) << std::get<std::string>(decoded);
  EXPECT_EQ(std::get<Decoded>(decoded).width, c.width);
  EXPECT_EQ(std::get<Decoded>(decoded).height, c.height);
  struct stat st {};
  ASSERT_EQ(stat(splashFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(s["settings"]["SPLASH_VERSION"], 7);

  // One download, of the chosen key, ended before the version check went out.
  json journal = sim.journal();
  const std::string image = std::string("/images/splash/") + c.expectedKey + ".jpg";
  auto downloads = positionsOf(journal, image);
  auto checks = positionsOf(journal, kAppVersionPath);
  auto splashRequests = positionsOf(journal, kSplashPath);
  ASSERT_EQ(downloads.size(), 1u) << journal.dump();
  ASSERT_EQ(checks.size(), 1u) << journal.dump();
  ASSERT_EQ(splashRequests.size(), 1u) << journal.dump();
  EXPECT_LT(splashRequests[0], downloads[0]);
  EXPECT_LT(downloads[0], checks[0]);
  for (const auto& entry : journal) {
    std::string path = entry["path"];
    if (path.rfind("/images/splash/", 0) == 0) {
      EXPECT_EQ(path, image);
    }
  }

  EXPECT_EQ(app.send({{"cmd", "quit"}}).value_or(json())["ok"], true);
  EXPECT_EQ(app.wait(), 0) << app.log();
}

TEST_F(StartupTest, AnAcceptedSplashIsNotFetchedAgain) {
  sim.setScenario({{"splashVersion", "3"}, {"medias", allJpeg()}});
  for (int launch = 0; launch < 2; ++launch) {
    AppProcess app(config());
    ASSERT_TRUE(app.start()) << app.log();
    json s = app.waitFor([](const json& s) { return s["root"] == "UITabBarController"; },
                         std::chrono::seconds(25));
    ASSERT_EQ(s["root"], "UITabBarController") << app.log();
    EXPECT_EQ(s["settings"]["SPLASH_VERSION"], "3");  // kept as the server sent it
    app.send({{"cmd", "quit"}});
    EXPECT_EQ(app.wait(), 0) << app.log();
  }
  json journal = sim.journal();
  EXPECT_EQ(positionsOf(journal, kSplashPath).size(), 2u);
  EXPECT_EQ(positionsOf(journal, "/images/splash/750X1334.jpg").size(), 1u) << journal.dump();
  auto decoded = decodePng(readFile(splashFile()));
  ASSERT_TRUE(std::holds_alternative<Decoded>(decoded)) << std::get<std::string>(decoded);
  EXPECT_EQ(std::get<Decoded>(decoded).width, 750u);
}

// --- A forced update --------------------------------------------------------------------------

struct UpdateCase {
  const char* name;
  json storeUrl;                      // null: absent from the answer
  std::optional<std::string> opened;  // what the launcher is asked to open, if anything
  const char* logLine;                // how the app explains its end
  friend void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }
};

class StartupForcedUpdateTest : public StartupTest,
                                public ::testing::WithParamInterface<UpdateCase> {};

INSTANTIATE_TEST_SUITE_P(
    StoreAddresses, StartupForcedUpdateTest,
    ::testing::Values(
        UpdateCase{"Https",
                   "https://apps.corvadin.co.kr/kr/app/corvamall/id1149260012?from=app#top",
                   "https://apps.corvadin.co.kr/kr/app/corvamall/id1149260012?from=app%23top",
                   "[VersionManager] store opened: no; ending the app"},
        // Not launched, but the app still ends: the notice has no other way out.
        UpdateCase{"Http", "http://apps.corvadin.co.kr/kr/app/corvamall/id1149260012", std::nullopt,
                   "[VersionManager] store address is not https; not opened, ending the app"},
        UpdateCase{"Absent", nullptr, std::nullopt,
                   "[VersionManager] no store address; ending the app"},
        UpdateCase{"NotAUrl", "javascript:alert(1)", std::nullopt,
                   "[VersionManager] store address is not a URL; ending the app"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(StartupForcedUpdateTest, NoticeStopsTheStartAndItsButtonEndsTheApp) {
  const UpdateCase& c = GetParam();
  sim.setScenario(
      {{"appVersion", "3.2.1"}, {"updateStartDate", localDate(-1)}, {"storeUrl", c.storeUrl}});

  AppProcess app(config({"--record-launches"}));
  ASSERT_TRUE(app.start()) << app.log();
  json s = app.waitFor([](const json& s) { return hasText(s, "최신버전 업데이트"); },
                       std::chrono::seconds(25));
  ASSERT_TRUE(hasText(s, "최신버전 업데이트")) << s["views"].dump() << app.log();
  EXPECT_TRUE(hasText(s, "더 나은 서비스를 위하여 앱의 업데이트가 필요합니다."));
  EXPECT_TRUE(hasText(s, "확인"));

  // The gate holds: the version check has answered, and still no container.
  s = app.state();
  EXPECT_EQ(s["root"], "IntroViewController");
  EXPECT_EQ(findView(s["views"], [](const json& v) { return v["class"] == "WKWebView"; }), nullptr);
  EXPECT_EQ(s["opened"], json::array());
  json journal = sim.journal();
  EXPECT_EQ(positionsOf(journal, kAppVersionPath).size(), 1u);
  EXPECT_TRUE(positionsOf(journal, kHomePath).empty()) << journal.dump();

  // Without an address to open the app ends inside the tap, before it can answer.
  auto tapped = app.send({{"cmd", "tap"}, {"title", "확인"}});
  if (tapped) {
    EXPECT_EQ((*tapped)["ok"], true) << tapped->dump();
  }
  EXPECT_EQ(app.wait(), 0) << app.log();

  // The process is gone, so its own log tells what the launcher was asked.
  const std::string log = app.log();
  EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
  const std::string asked = "[VersionManager] opening the store: ";
  if (c.opened) {
    EXPECT_NE(log.find(asked + *c.opened + "\n"), std::string::npos) << log;
  } else {
    EXPECT_EQ(log.find(asked), std::string::npos) << log;
  }
  EXPECT_EQ(log.find("mainView::init"), std::string::npos) << log;
}

TEST_F(StartupTest, AnUpdateDatedTomorrowLetsTheStartGoOn) {
  sim.setScenario({{"appVersion", "3.2.1"}, {"updateStartDate", localDate(1)}});
  AppProcess app(config({"--record-launches"}));
  ASSERT_TRUE(app.start()) << app.log();
  json s = app.waitFor([](const json& s) { return s["root"] == "UITabBarController"; },
                       std::chrono::seconds(25));
  ASSERT_EQ(s["root"], "UITabBarController") << app.log();
  EXPECT_FALSE(hasText(s, "최신버전 업데이트"));
  app.send({{"cmd", "quit"}});
  EXPECT_EQ(app.wait(), 0) << app.log();
}

}  // namespace
}  // namespace corva
