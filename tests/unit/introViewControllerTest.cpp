/*
 * Tests the startup intro screen end to end. It covers choosing a splash image by screen height,
 * downloading it and caching it as PNG, and handling the splash-version answer. It also covers
 * seeding the cache from packaged images, picking a launch image, the app-version check and the
 * hand-over to the tab bar. The IntroTest fixture scripts HTTP answers for every media key, writes
 * packaged PNGs and a UILaunchImages list into the test bundle, and offers helpers to script
 * answers, end in-memory state and read back the persisted SPLASH_VERSION. Tests usually call
 * launch(), drain the main queue, then inspect requests, the cache file, the stored version and
 * the root controller. Row-driven tests call quit() first, so each row behaves like a new process
 * while settings and files persist.
 */
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "services/globalObject.h"
#include "startup/introViewController.h"
#include "startup/versionManager.h"
#include "support/startupFixture.h"
#include "ui/uiApplication.h"
#include "web/mainView.h"

namespace corva {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Paths as reported by http.paths(); on every launch the splash path is asked first and the
// version path last, as SplashAnswerHandlingOnEveryPath checks.
constexpr const char* kSplashPath = "/estore/kr/ko/getSplashVersion";
constexpr const char* kVersionPath = "/estore/kr/ko/getAppVersion";

// A key of the server's "medias" object with the pixel size of the image scripted for it; the key
// text spells the size, so "750X1334" is served as a 750 by 1334 image.
struct Media {
  const char* key;
  int width, height;
};
// Seven keys; both allMedias and the fixture's scripted image answers iterate this table, so every
// URL in a default answer has a reply.
constexpr Media kMedias[] = {{"640X960", 640, 960},     {"640X1136", 640, 1136},
                             {"750X1334", 750, 1334},   {"1242X2208", 1242, 2208},
                             {"1440X2560", 1440, 2560}, {"1125X2436", 1125, 2436},
                             {"1242X2688", 1242, 2688}};

// imageRequests recognises downloads by this same host prefix.
std::string imageUrl(const std::string& key) {
  return "https://img.example.com/splash/" + key + ".jpg";
}

// A full "medias" object; tests derive variants by erasing or overwriting keys of it.
json allMedias() {
  json m = json::object();
  for (const Media& media : kMedias) m[media.key] = imageUrl(media.key);
  return m;
}

class IntroTest : public test::StartupTest {
 protected:
  IntroTest() {
    // The server serves every splash as JPEG; the cache must hold PNG.
    for (const Media& m : kMedias) {
      // Each key gets an image of its exact size, so the dimensions of the cached PNG reveal which
      // key was downloaded.
      Bytes jpeg = test::FakeImageCodec::image("jpeg", m.width, m.height);
      http.answer(imageUrl(m.key), test::reply(200, std::string(jpeg.begin(), jpeg.end())));
    }
    // Packaged secondary splash images for four heights; FirstStartSeedsTheCacheBeforeTheRequest
    // expects heights 812 and 896, which have none of their own, to be seeded with the 1334 one.
    writeResource("splash_sub_960.png", test::FakeImageCodec::image("png", 640, 960));
    writeResource("splash_sub_1136.png", test::FakeImageCodec::image("png", 640, 1136));
    writeResource("splash_sub_1334.png", test::FakeImageCodec::image("png", 750, 1334));
    writeResource("splash_sub_2208.png", test::FakeImageCodec::image("png", 1242, 2208));
    auto entry = [](const char* size, const char* orientation, const char* name) {
      return Value(Dict{{"UILaunchImageSize", size},
                        {"UILaunchImageOrientation", orientation},
                        {"UILaunchImageName", name}});
    };
    // Edge cases for LaunchImageFitsTheScreen: "{320,568}" has no blank after the comma, a
    // landscape entry precedes the portrait one at 375x667, a second portrait entry repeats that
    // size, the 414x736 name has no file, and the 812 name climbs out of the resource directory.
    info["UILaunchImages"] = Array{
        entry("{320, 480}", "Portrait", "LaunchImage-480"),
        entry("{320,568}", "Portrait", "LaunchImage-568"),
        entry("{375, 667}", "Landscape", "LaunchImage-667-landscape"),
        entry("{375, 667}", "Portrait", "LaunchImage-667"),
        entry("{375, 667}", "Portrait", "LaunchImage-667-second"),
        entry("{414, 736}", "Portrait", "LaunchImage-missing"),
        entry("{375, 812}", "Portrait", "../LaunchImage-812"),
    };
    // Every listed name except the missing one gets a file; the pixel size is irrelevant because
    // only the chosen path is compared.
    for (const char* name : {"LaunchImage-480", "LaunchImage-568", "LaunchImage-667",
                             "LaunchImage-667-landscape", "LaunchImage-667-second"}) {
      writeResource(std::string(name) + ".png", test::FakeImageCodec::image("png", 320, 480));
    }
    // The file exists one level above the resources, so rejecting the "../" name cannot be
    // explained by a missing file.
    writeResource("../LaunchImage-812.png", test::FakeImageCodec::image("png", 375, 812));
  }

  static HttpResponse splashAnswer(const json& answer) { return test::reply(200, answer.dump()); }
  // Defaults give code 200, version 6 and every media key; most tests store 5 first, so 6 counts
  // as newer.
  static json newSplash(json medias = allMedias(), json version = 6) {
    return {{"code", 200}, {"result", {{"version", version}, {"medias", medias}}}};
  }
  // With localDate(1) the start continues to the main view; the tests below that use localDate(-1)
  // or localDate(0) stop on the update notice instead.
  void goOnAfterVersionCheck() { http.answer(kVersionPath, versionAnswer(localDate(1))); }
  // Ends the process's in-memory state; settings, files and the scripted servers remain.
  void quit() {
    // Scene and application are dropped before restart(), then the VersionManager singleton is
    // cleared so the next launch builds a fresh one.
    scene.reset();
    app.reset();
    restart();
    VersionManager::resetSharedInstance();
  }
  void setStoredSplashVersion(const Value& v) {
    // Synchronizing pushes the value into settings->stored, which savedSplashVersion reads.
    services.userDefaults->setObject(v, "SPLASH_VERSION");
    services.userDefaults->synchronize();
  }
  // SPLASH_VERSION as saved to disk, with its type: "int:6", "text:5", "real:6.5", "absent".
  std::string savedSplashVersion() {
    // Reads the persisted store rather than userDefaults so the stored type is visible; a text "5"
    // and an integer 5 give different results.
    auto it = settings->stored.find("SPLASH_VERSION");
    if (it == settings->stored.end()) return "absent";
    const Value& v = it->second;
    // Text is tested before integer and real, so a version saved from the answer "7" reads
    // "text:7"; a real is streamed, so 6.5 reads "real:6.5".
    if (v.string()) return "text:" + *v.string();
    if (v.integer()) return "int:" + std::to_string(*v.integer());
    if (v.real()) {
      std::ostringstream out;
      out << "real:" << *v.real();
      return out.str();
    }
    return "other";
  }
  // Valid only after launch(), since it dereferences the application's controller.
  IntroViewController& intro() { return *app->introViewController; }
  // http keeps requests across launches, so callers take a count before launching and subtract it.
  std::vector<std::string> imageRequests() {
    std::vector<std::string> out;
    for (const auto& r : http.requests()) {
      if (r.request.url.rfind("https://img.example.com/", 0) == 0) out.push_back(r.request.url);
    }
    return out;
  }
};

// --- the media-key table ---

TEST_F(IntroTest, MediaKeyChoiceByScreenHeight) {
  auto without = [](std::initializer_list<const char*> keys) {
    json m = allMedias();
    for (const char* k : keys) m.erase(k);
    return m;
  };
  // Lets a row put an empty text or a non-text value at a key while keeping all others.
  auto with = [](std::initializer_list<std::pair<const char*, json>> values) {
    json m = allMedias();
    for (const auto& [k, v] : values) m[k] = v;
    return m;
  };
  // Heights 480, 568, 667, 736, 812 and 896 each have a first key; any other height, such as 844
  // or 736.5, uses 750X1334; nullopt means no image is chosen.
  struct Row {
    double height;
    json medias;
    std::optional<std::string> url;
  } rows[] = {
      {667, allMedias(), imageUrl("750X1334")},
      {480, allMedias(), imageUrl("640X960")},
      {568, allMedias(), imageUrl("640X1136")},
      {736, allMedias(), imageUrl("1242X2208")},
      {812, allMedias(), imageUrl("1125X2436")},
      {896, allMedias(), imageUrl("1242X2688")},
      {844, allMedias(), imageUrl("750X1334")},
      {736.5, allMedias(), imageUrl("750X1334")},  // exact comparison
      // Second keys: only when the first is absent.
      {736, without({"1242X2208"}), imageUrl("1440X2560")},
      {812, without({"1125X2436"}), imageUrl("1242X2688")},
      {812, without({"1125X2436", "1242X2688"}), imageUrl("750X1334")},
      {896, without({"1242X2688"}), imageUrl("1125X2436")},
      // A present but empty first key falls back to 750X1334, not to the second key.
      {896, with({{"1242X2688", ""}}), imageUrl("750X1334")},
      {736, with({{"1242X2208", ""}}), imageUrl("750X1334")},
      // A value that is not a text counts as absent.
      {896, with({{"1242X2688", 42}}), imageUrl("1125X2436")},
      {480, with({{"640X960", json::array()}}), imageUrl("750X1334")},
      {480, without({"640X960"}), imageUrl("750X1334")},
      {667, with({{"750X1334", ""}}), std::nullopt},
      {568, with({{"640X1136", ""}, {"750X1334", json(nullptr)}}), std::nullopt},
      {667, json{{"100X100", "https://img.example.com/x.png"}}, std::nullopt},
  };
  // Heights repeat across rows, so the dumped medias identifies the failing row.
  for (const Row& r : rows) {
    EXPECT_EQ(IntroViewController::chooseSplashImage(r.medias, r.height).url, r.url)
        << r.height << " " << r.medias.dump();
  }
}

// --- the whole start ---

TEST_F(IntroTest, NewSplashIsStoredAsPngForEachScreenThenTheContainerShows) {
  // Screen bounds in points, the key that should be downloaded and the pixel size the cached PNG
  // must have.
  struct Row {
    Rect screen;
    const char* key;
    int width, height;
  } rows[] = {
      {{0, 0, 320, 480}, "640X960", 640, 960},     {{0, 0, 320, 568}, "640X1136", 640, 1136},
      {{0, 0, 375, 667}, "750X1334", 750, 1334},   {{0, 0, 414, 736}, "1242X2208", 1242, 2208},
      {{0, 0, 375, 812}, "1125X2436", 1125, 2436}, {{0, 0, 414, 896}, "1242X2688", 1242, 2688},
      {{0, 0, 390, 844}, "750X1334", 750, 1334},
  };
  // The scripted answers persist across rows.
  http.answer(kSplashPath, splashAnswer(newSplash()));
  goOnAfterVersionCheck();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    quit();
    // Without clearing the cache and the version, the next row would find version 6 already stored
    // and, like the "same version" row of the next test, download nothing.
    std::filesystem::remove(splashPath());
    services.userDefaults->removeObjectForKey("SPLASH_VERSION");
    services.userDefaults->synchronize();
    device.bounds = r.screen;
    size_t before = http.requests().size();
    launch();
    queue.runUntilIdle();

    auto requests = http.requests();
    // Three requests per launch, in order: splash version, image, app version; the image is
    // therefore at before + 1.
    ASSERT_EQ(requests.size(), before + 3);
    EXPECT_EQ(requests[before + 1].request.url, imageUrl(r.key));
    EXPECT_TRUE(requests[before + 1].blocking);
    EXPECT_EQ(requests[before + 1].request.timeout, seconds(10));  // its own, not the default 60
    // The download runs on another thread than the test's.
    EXPECT_NE(requests[before + 1].thread, std::this_thread::get_id());
    EXPECT_EQ(readFile(splashPath()),
              test::FakeImageCodec::text(test::FakeImageCodec::png(r.width, r.height)));
    struct stat st {};
    ASSERT_EQ(stat(splashPath().c_str(), &st), 0);
    // The cache file must be readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(savedSplashVersion(), "int:6");
    EXPECT_EQ(rootName(), "UITabBarController");
    ASSERT_TRUE(app->mainView);
  }
}

TEST_F(IntroTest, SplashRequestShapeAndLogLines) {
  test::LogCapture log;
  // Stored as text "5" so the log line below shows the current version as 5.
  setStoredSplashVersion("5");
  http.answer(kSplashPath, splashAnswer(newSplash()));
  goOnAfterVersionCheck();
  launch();
  auto first = http.requests().at(0).request;
  EXPECT_EQ(first.method, "POST");
  // The host with kSplashPath appended, posted as a form body.
  EXPECT_EQ(first.url, "https://m.corvadin.co.kr/estore/kr/ko/getSplashVersion");
  EXPECT_EQ(first.body, "code=01&platformCode=02");
  EXPECT_EQ(first.timeout, seconds(10));
  // The caps travel with the requests, so the client stops reading as soon as one is passed.
  EXPECT_EQ(first.maxBodyBytes, 1u << 20);
  queue.runUntilIdle();
  // Counts downloads of the 750X1334 image, the key for the default 667-point screen, as the log
  // line below shows.
  int images = 0;
  for (const auto& r : http.requests()) {
    if (r.request.url != imageUrl("750X1334")) continue;
    ++images;
    // 20u << 20 is 20 MiB for an image, against 1u << 20 (1 MiB) for the answer; the "too many
    // bytes" row sends 21 MiB to pass it.
    EXPECT_EQ(r.request.maxBodyBytes, 20u << 20);
  }
  EXPECT_EQ(images, 1);
  EXPECT_TRUE(log.contains("statusCode:200"));
  EXPECT_TRUE(log.contains("dicResult : {\"code\":200"));
  EXPECT_TRUE(log.contains("splash currentVersion : 5, newVersion : 6"));
  // The URL is logged twice, then the screen height printed with six decimals.
  EXPECT_TRUE(log.contains(">>>>> requestSplashImage " + imageUrl("750X1334") + ", " +
                           imageUrl("750X1334") + ", 667.000000"));
  EXPECT_EQ(rootName(), "UITabBarController");
}

TEST_F(IntroTest, SplashAnswerHandlingOnEveryPath) {
  auto body = [](const std::string& text) { return test::reply(200, text); };
  // The default screen's key holds a number, so there is no URL to download although the version
  // still advances.
  json badMedia = allMedias();
  badMedia["750X1334"] = 7;
  // Versions compare numerically across types: text "7" and 6.5 are newer than text "5", integer 5
  // is not; booleans, objects and non-numeric texts are refused. Code 200 is accepted as a number
  // or as text. "huge body" pads valid JSON with 2 << 20 spaces, 2 MiB, so it fails the 1 MiB
  // answer cap.
  struct Row {
    const char* name;
    HttpResponse response;
    bool download;
    const char* stored;  // SPLASH_VERSION afterwards; it starts as the text "5"
  } rows[] = {
      {"newer version", splashAnswer(newSplash()), true, "int:6"},
      {"code as text", splashAnswer({{"code", "200"}, {"result", newSplash()["result"]}}), true,
       "int:6"},
      {"version as text", splashAnswer(newSplash(allMedias(), "7")), true, "text:7"},
      {"version with a fraction", splashAnswer(newSplash(allMedias(), 6.5)), true, "real:6.5"},
      {"same version as a number", splashAnswer(newSplash(allMedias(), 5)), false, "text:5"},
      {"older version", splashAnswer(newSplash(allMedias(), 4)), false, "text:5"},
      {"version not numeric", splashAnswer(newSplash(allMedias(), "six")), false, "text:5"},
      {"version a boolean", splashAnswer(newSplash(allMedias(), true)), false, "text:5"},
      {"version an object", splashAnswer(newSplash(allMedias(), json::object())), false, "text:5"},
      {"version absent", splashAnswer({{"code", 200}, {"result", {{"medias", allMedias()}}}}),
       false, "text:5"},
      {"result not an object", splashAnswer({{"code", 200}, {"result", json::array({6})}}), false,
       "text:5"},
      {"code 500", splashAnswer({{"code", 500}, {"result", newSplash()["result"]}}), false,
       "text:5"},
      {"code absent", splashAnswer({{"result", newSplash()["result"]}}), false, "text:5"},
      {"code an array", splashAnswer({{"code", {200}}, {"result", newSplash()["result"]}}), false,
       "text:5"},
      {"status 500", test::reply(500, newSplash().dump()), false, "text:5"},
      {"transport error", test::failure("connection refused"), false, "text:5"},
      {"not JSON", body("<html></html>"), false, "text:5"},
      {"empty body", body(""), false, "text:5"},
      {"empty object", body("{}"), false, "text:5"},
      {"an array", body("[1]"), false, "text:5"},
      {"a number", body("200"), false, "text:5"},
      {"huge body", body(newSplash().dump() + std::string(2 << 20, ' ')), false, "text:5"},
      // The version is advanced even when nothing can be downloaded.
      {"medias not an object", splashAnswer(newSplash("x")), false, "int:6"},
      {"medias empty", splashAnswer(newSplash(json::object())), false, "int:6"},
      {"media value not a text", splashAnswer(newSplash(badMedia)), false, "int:6"},
  };
  // Scripted once; each row replaces only the splash answer.
  goOnAfterVersionCheck();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    quit();
    setStoredSplashVersion("5");
    std::filesystem::remove(splashPath());
    http.answer(kSplashPath, r.response);
    // Counts are taken before launching because http's history spans all rows.
    size_t imagesBefore = imageRequests().size();
    size_t before = http.requests().size();
    launch();
    queue.runUntilIdle();

    EXPECT_EQ(imageRequests().size() - imagesBefore, r.download ? 1u : 0u);
    EXPECT_EQ(savedSplashVersion(), r.stored);
    // Every path ends with the version check and the hand-over.
    auto paths = http.paths();
    // At least the splash and version requests of this launch must be present.
    ASSERT_GE(paths.size(), before + 2);
    EXPECT_EQ(paths[before], kSplashPath);
    EXPECT_EQ(paths.back(), kVersionPath);
    EXPECT_EQ(rootName(), "UITabBarController");
  }
}

TEST_F(IntroTest, FailedDownloadsKeepTheOldCacheAndGoOn) {
  struct Row {
    const char* name;
    std::string url;
    // When absent, no answer is scripted, so the request waits out its timeout.
    std::optional<HttpResponse> image;  // absent: the server never answers
    bool requested;
  } rows[] = {
      {"status 404", "https://img.example.com/a.png", test::reply(404, "missing"), true},
      {"timeout", "https://img.example.com/b.png", std::nullopt, true},
      {"not an image", "https://img.example.com/c.png", test::reply(200, "<html>"), true},
      {"empty", "https://img.example.com/d.png", test::reply(200, ""), true},
      {"too many pixels", "https://img.example.com/e.png",
       test::reply(200,
                   test::FakeImageCodec::text(test::FakeImageCodec::image("png", 20000, 20000))),
       true},
      {"too many bytes", "https://img.example.com/f.png",
       test::reply(200, std::string(21u << 20, 'x')), true},
      {"not a URL", "not a url", std::nullopt, false},
      {"blank inside", "https://img.example.com/a b.png", std::nullopt, false},
      {"file URL", "file:///etc/passwd", std::nullopt, false},
      {"no host", "https:///x.png", std::nullopt, false},
  };
  goOnAfterVersionCheck();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    quit();
    // An integer here, unlike the text "5" used elsewhere, so "int:6" afterwards proves the
    // version was rewritten.
    setStoredSplashVersion(5);
    {
      std::ofstream old(splashPath(), std::ios::binary);
      old << "PNG:1x1";
    }
    if (r.image) http.answer(r.url, *r.image);
    // Only the default screen's key is offered, pointing at the row's URL.
    http.answer(kSplashPath, splashAnswer(newSplash(json{{"750X1334", r.url}})));
    size_t before = http.requests().size();
    launch();
    queue.runUntilIdle();

    auto requests = http.requests();
    bool requested = false;
    // Looks only at this launch's requests; the last four rows expect the URL to be refused before
    // any request is made.
    for (size_t i = before; i < requests.size(); ++i) requested |= requests[i].request.url == r.url;
    EXPECT_EQ(requested, r.requested);
    EXPECT_EQ(readFile(splashPath()), "PNG:1x1");
    // The version advances even though the download failed.
    EXPECT_EQ(savedSplashVersion(), "int:6");
    EXPECT_EQ(rootName(), "UITabBarController");
  }
  // Large downloads are decoded with a pixel limit.
  for (long long limit : codec.limits()) EXPECT_EQ(limit, IntroViewController::kMaxImagePixels);
}

TEST_F(IntroTest, AFailedDownloadIsNotRetriedForTheSameVersion) {
  http.answer(imageUrl("750X1334"), test::reply(500, ""));
  http.answer(kSplashPath, splashAnswer(newSplash()));
  goOnAfterVersionCheck();
  launch();
  queue.runUntilIdle();
  // The image request failed with status 500.
  EXPECT_EQ(imageRequests().size(), 1u);
  quit();
  launch();
  queue.runUntilIdle();
  // Version 6 was stored by the first launch, so the same answer no longer triggers a download.
  EXPECT_EQ(imageRequests().size(), 1u);
  EXPECT_EQ(rootName(), "UITabBarController");
}

TEST_F(IntroTest, VersionCheckStartsOnlyAfterTheDownloadEnded) {
  // Background tasks are queued instead of run, letting the test step through the sequence.
  background.hold = true;
  http.answer(kSplashPath, splashAnswer(newSplash()));
  goOnAfterVersionCheck();
  launch();
  queue.runUntilIdle();
  EXPECT_EQ(http.paths(), std::vector<std::string>{kSplashPath});
  // Only the download is waiting; the version request has not been sent.
  ASSERT_EQ(background.held(), 1u);  // the download

  // Running the download writes the cache, but the version request is posted to the main queue and
  // waits for it to drain.
  background.runHeld();
  EXPECT_EQ(readFile(splashPath()), "PNG:750x1334");
  EXPECT_EQ(http.paths().size(), 2u);  // the image, and still no version request
  queue.runUntilIdle();
  auto paths = http.paths();
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[2], kVersionPath);
  EXPECT_EQ(rootName(), "IntroViewController");  // the answer is read in the background

  // Runs the background work that reads the version answer, after which the main queue shows the
  // main view.
  background.runHeld();
  queue.runUntilIdle();
  EXPECT_EQ(rootName(), "UITabBarController");
}

TEST_F(IntroTest, SilentServersDelayTheStartByTheirTimeoutsOnly) {
  launch();  // neither request is ever answered
  // One millisecond short of the 10 s splash timeout, so the version request has not been sent;
  // the next millisecond sends it.
  queue.advance(milliseconds(9999));
  EXPECT_EQ(http.paths(), std::vector<std::string>{kSplashPath});
  queue.advance(milliseconds(1));
  EXPECT_EQ(http.paths().back(), kVersionPath);
  // The version request then waits its own 10 s, so the whole start is delayed by 20 s.
  queue.advance(milliseconds(9999));
  EXPECT_EQ(rootName(), "IntroViewController");
  queue.advance(milliseconds(1));
  EXPECT_EQ(rootName(), "UITabBarController");
}

TEST_F(IntroTest, ForcedUpdateStopsTheStartOnTheNotice) {
  // Version 0 is not newer than any stored version, so no splash download intervenes.
  http.answer(kSplashPath, splashAnswer(newSplash(allMedias(), 0)));
  http.answer(kVersionPath, versionAnswer(localDate(-1)));
  launch();
  queue.runUntilIdle();
  // Sixty seconds pass without any timeout moving the start past the notice.
  queue.advance(seconds(60));
  EXPECT_EQ(rootName(), "IntroViewController");
  EXPECT_FALSE(app->mainView);
  UIButton* ok = button("확인");
  ASSERT_NE(ok, nullptr);
  ok->sendAction();
  queue.runUntilIdle();
  // Confirming opens the store address and then exits with status 0.
  EXPECT_EQ(launcher.opened, std::vector<std::string>{"https://apps.example.com/app/id1"});
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_FALSE(app->mainView);
}

TEST_F(IntroTest, NonHttpsStoreAddressIsNotOpenedButTheAppEnds) {
  // A failed splash request still leads on to the version check.
  http.answer(kSplashPath, test::reply(500, ""));
  http.answer(kVersionPath,
              versionAnswer(localDate(0), R"(,"storeUrl":"http://apps.example.com/app/id1")"));
  launch();
  queue.runUntilIdle();
  ASSERT_NE(button("확인"), nullptr);
  button("확인")->sendAction();
  queue.runUntilIdle();
  // The http address is not opened, but the app still exits.
  EXPECT_TRUE(launcher.opened.empty());
  EXPECT_EQ(exits, std::vector<int>{0});
}

// --- packaged images ---

TEST_F(IntroTest, FirstStartSeedsTheCacheBeforeTheRequest) {
  struct Row {
    double height;
    // The cache content expected right after launch, before any answer arrives.
    const char* seeded;
  } rows[] = {{480, "PNG:640x960"},   {568, "PNG:640x1136"}, {667, "PNG:750x1334"},
              {736, "PNG:1242x2208"}, {812, "PNG:750x1334"}, {896, "PNG:750x1334"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.height);
    quit();
    std::filesystem::remove(splashPath());
    // Only the height matters for the packaged image; 812 and 896 have no packaged file of their
    // own.
    device.bounds = {0, 0, 320, r.height};
    size_t before = http.requests().size();
    launch();
    // Checked without draining the queue, so seeding happens during launch itself.
    EXPECT_EQ(readFile(splashPath()), r.seeded);
    // Only the splash request has been sent, after the cache was written.
    EXPECT_EQ(http.requests().size(), before + 1);  // the splash request went out after it
  }
}

TEST_F(IntroTest, SeedingKeepsAReadableCacheAndReplacesABrokenOne) {
  {
    std::ofstream f(splashPath(), std::ios::binary);
    f << "PNG:9x9";
  }
  launch();
  // A cache that reads as an image is kept, although it does not match the screen.
  EXPECT_EQ(readFile(splashPath()), "PNG:9x9");

  quit();
  {
    std::ofstream f(splashPath(), std::ios::binary);
    f << "garbage";
  }
  launch();
  // Unreadable content is replaced by the packaged image for the default 667-point screen.
  EXPECT_EQ(readFile(splashPath()), "PNG:750x1334");
}

// The packaged splash is ours and already a PNG: it is cached byte for byte, not decoded and
// encoded again on the main thread. What is not a PNG is still encoded (the rows above).
TEST_F(IntroTest, APackagedPngSeedsTheCacheUnchanged) {
  // A PNG's signature and header (750 x 1334), then the fake codec's own text.
  const std::string packaged = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) +
                               std::string("\0\0\x02\xee\0\0\x05\x36", 8) + "PNG:750x1334";
  {
    // Replaces the fixture's packaged file with one carrying a real PNG header.
    std::ofstream f(resourceDir + "/splash_sub_1334.png", std::ios::binary);
    f << packaged;
  }
  launch();
  EXPECT_EQ(readFile(splashPath()), packaged);
  // The codec records a limit on every decode, so an empty list means no decode happened.
  EXPECT_TRUE(codec.limits().empty()) << "the packaged PNG was decoded again";
}

TEST_F(IntroTest, MissingPackagedSplashSeedsNothing) {
  std::filesystem::remove(resourceDir + "/splash_sub_1334.png");
  launch();
  // readFile reports a missing file as "<absent>".
  EXPECT_EQ(readFile(splashPath()), "<absent>");
}

TEST_F(IntroTest, LaunchImageFitsTheScreen) {
  struct Row {
    Rect screen;
    // 480x320 is landscape and matches no portrait entry.
    std::string image;  // "" = none
  } rows[] = {
      {{0, 0, 320, 480}, "LaunchImage-480.png"},
      {{0, 0, 320, 568}, "LaunchImage-568.png"},
      {{0, 0, 375, 667}, "LaunchImage-667.png"},  // first portrait entry of that size
      {{0, 0, 414, 736}, ""},                     // listed, but the file is missing
      {{0, 0, 375, 812}, ""},                     // a name outside the resources
      {{0, 0, 414, 896}, ""},                     // not listed
      {{0, 0, 480, 320}, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.screen.height);
    quit();
    device.bounds = r.screen;
    launch();
    auto& imageView = *intro().launchImageView();
    // The image view fills the screen whether or not an image was found.
    EXPECT_EQ(imageView.frame(), r.screen);
    EXPECT_EQ(imageView.superview(), intro().view().get());
    EXPECT_EQ(imageView.image().path, r.image.empty() ? "" : resourceDir + "/" + r.image);
    EXPECT_EQ(intro().view()->backgroundColor(), Color::clear());
  }
}

TEST_F(IntroTest, NoLaunchImageListLeavesTheViewEmpty) {
  // Without the list the image view still exists, only empty.
  info.erase("UILaunchImages");
  launch();
  EXPECT_TRUE(intro().launchImageView()->image().empty());
}

// --- the alternative hand-over ---

TEST_F(IntroTest, GuideClosingShowsProgressThenShowsMain) {
  launch();  // the splash request stays unanswered
  // The main view is created before the guide closes, so closing only has to show it.
  app->createMain();
  size_t requests = http.requests().size();
  background.hold = true;
  intro().didIntegrationGuideViewControllerClose(nullptr);
  // The progress HUD appears only after a 100 ms delay.
  queue.advance(milliseconds(99));
  EXPECT_FALSE(intro().progressHud());
  queue.advance(milliseconds(1));
  auto hud = intro().progressHud();
  ASSERT_TRUE(hud);
  EXPECT_EQ(hud->superview(), intro().view().get());
  // A spinner and a label, in that order.
  ASSERT_EQ(hud->subviews().size(), 2u);
  auto* spinner = dynamic_cast<UIActivityIndicatorView*>(hud->subviews()[0].get());
  auto* label = dynamic_cast<UILabel*>(hud->subviews()[1].get());
  ASSERT_TRUE(spinner && label);
  EXPECT_TRUE(spinner->isAnimating());
  EXPECT_EQ(label->text(), "Loading");
  EXPECT_EQ(rootName(), "IntroViewController");

  ASSERT_EQ(background.held(), 1u);
  background.runHeld();
  // The background work finished, but the root changes only once the main queue runs.
  EXPECT_EQ(rootName(), "IntroViewController");  // views only on the main queue
  queue.runUntilIdle();
  EXPECT_EQ(rootName(), "UITabBarController");
  // The HUD is removed within a second after the hand-over.
  queue.advance(seconds(1));
  EXPECT_EQ(hud->superview(), nullptr);
  // Closing the guide bypasses both the splash request and the version check.
  EXPECT_EQ(http.requests().size(), requests);  // no splash request, no version check
}

// The packaged set: a portrait launch image for every phone height the app knows, and the four
// secondary splash images, each a PNG of the size it claims.
TEST(IntroResources, PackagedLaunchAndSplashImagesMatchTheSettings) {
  const std::string dir = CORVAMALL_TEST_RESOURCES;
  // Reads the first 24 bytes and checks a few bytes of the PNG signature and header chunk type;
  // width and height are big-endian at offsets 16 and 20. A shorter file gives nullopt.
  auto pngSize = [](const std::string& path) -> std::optional<Size> {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[24] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
    if (head[0] != 0x89 || head[1] != 'P' || head[12] != 'I' || head[15] != 'R')
      return std::nullopt;
    auto be = [&](int at) {
      return double((head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3]);
    };
    return Size{be(16), be(20)};
  };
  Bundle bundle = Bundle::load(dir);
  auto list = bundle.objectForInfoDictionaryKey("UILaunchImages");
  ASSERT_TRUE(list && list->array());
  std::set<double> heights;
  for (const Value& entry : *list->array()) {
    ASSERT_TRUE(entry.dict());
    const Dict& d = *entry.dict();
    ASSERT_TRUE(d.count("UILaunchImageName") && d.at("UILaunchImageName").string());
    EXPECT_EQ(d.at("UILaunchImageOrientation"), Value("Portrait"));
    std::string name = *d.at("UILaunchImageName").string();
    double w = 0, h = 0;
    // A blank in the sscanf format matches any amount of whitespace, including none, so
    // "{320,568}" and "{320, 568}" both parse.
    ASSERT_EQ(std::sscanf(d.at("UILaunchImageSize").string()->c_str(), "{%lf, %lf}", &w, &h), 2);
    EXPECT_EQ(pngSize(dir + "/" + name + ".png"), (Size{w, h})) << name;
    heights.insert(h);
  }
  // Exactly these six distinct heights must be listed.
  EXPECT_EQ(heights, (std::set<double>{480, 568, 667, 736, 812, 896}));
  const std::pair<const char*, Size> subs[] = {{"splash_sub_960", {640, 960}},
                                               {"splash_sub_1136", {640, 1136}},
                                               {"splash_sub_1334", {750, 1334}},
                                               {"splash_sub_2208", {1242, 2208}}};
  for (const auto& [name, size] : subs) {
    EXPECT_EQ(pngSize(dir + "/" + name + ".png"), size) << name;
  }
}

TEST_F(IntroTest, StatusBarIsDarkContent) {
  // A launch is needed before intro() can be read.
  launch();
  EXPECT_EQ(intro().preferredStatusBarStyle(), 3);
}

}  // namespace
}  // namespace corva
