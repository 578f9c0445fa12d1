// GlobalObject's general utilities: text helpers, MD5, the colour image, the stock alerts, the
// image cache and the sounds, on fakes.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/sound.h"
#include "services/globalObject.h"
#include "support/appProcess.h"
#include "support/fakeHttp.h"
#include "support/fakeImageCodec.h"
#include "support/fakes.h"
#include "support/startupFixture.h"
#include "ui/uiAlertView.h"
#include "ui/uiApplication.h"
#include "ui/uiWindow.h"

namespace corva {
namespace {

using test::FakeImageCodec;
using test::reply;

// Each test gets a fresh temporary data folder, a fake HTTP client built on the fixture's queue
// and a fake image codec. All of them are wired into services before GlobalObject is called.
class UtilitiesTest : public test::AppTest {
 protected:
  UtilitiesTest() {
    services.http = &http;
    services.imageCodec = &codec;
    services.paths.dataDir = dir.path();
  }
  test::TempDir dir;
  test::FakeHttp http{queue};
  FakeImageCodec codec;
};

TEST_F(UtilitiesTest, ConvertUrlAndRemoveFirstSlash) {
  using Opt = std::optional<std::string>;
  // Three dollars become "&" and two become "=". Read left to right, the three-dollar form wins,
  // so "x$$$$y" gives "&" and then a lone "$", not "==".
  const std::pair<Opt, Opt> converted[] = {{"a$$1$$$b$$2", "a=1&b=2"},
                                           {"x$$$$y", "x&$y"},
                                           {"plain", "plain"},
                                           {"", ""},
                                           {std::nullopt, std::nullopt}};
  for (const auto& [in, out] : converted) EXPECT_EQ(GlobalObject::convertURL(in), out);
  const std::pair<Opt, Opt> slashes[] = {
      {"//a", "/a"}, {"a/", "a/"}, {"/", ""}, {"", ""}, {std::nullopt, std::nullopt}};
  // Only one leading slash is removed, so "//a" keeps one slash and "/" becomes empty; nullopt
  // passes through.
  for (const auto& [in, out] : slashes) EXPECT_EQ(GlobalObject::removeFirstSlash(in), out);
}

TEST_F(UtilitiesTest, UrlEncodingAndDecoding) {
  // Unreserved characters pass through unchanged. Everything else is escaped with upper-case hex,
  // one escape per UTF-8 byte.
  const std::pair<std::string, std::string> encoded[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"!*'();:@&=+$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
      {"a b", "a%20b"},
      {"한", "%ED%95%9C"},
  };
  for (const auto& [in, out] : encoded) {
    EXPECT_EQ(GlobalObject::urlEncoding(in), out);
    EXPECT_EQ(GlobalObject::urlDecode(out), in);  // round trip
  }
  const std::pair<std::string, std::optional<std::string>> decoded[] = {
      {"a+b%2Bc", "a b+c"},
      {"%ed%95%9c", "한"},
      {"", ""},
      // Invalid escapes and bytes that are no UTF-8 answer absent.
      {"%", std::nullopt},
      {"%4", std::nullopt},
      {"%zz", std::nullopt},
      {"a%G1", std::nullopt},
      {"%FF", std::nullopt},
      {"%C3%28", std::nullopt}};
  for (const auto& [in, out] : decoded) EXPECT_EQ(GlobalObject::urlDecode(in), out) << in;
}

TEST_F(UtilitiesTest, Md5KnownDigests) {
  const std::pair<std::string, std::string> digests[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
      {"한글", "52b8c54ab4ea672ee6cdfdfef0a31db4"},
      {std::string("abc\0def", 7), "900150983cd24fb0d6963f7d28e17f72"},  // up to the zero byte
  };
  for (const auto& [text, digest] : digests) EXPECT_EQ(GlobalObject::md5(text), digest);
}

TEST_F(UtilitiesTest, NowDateUsesTheCalendarYear) {
  // Setting the zone makes the fixed clock instant fall on the same dates whatever zone the
  // machine uses.
  test::TimeZoneScope zone("Asia/Seoul");
  // 2024-12-30 12:00 in Seoul: already week 1 of 2025.
  test::ManualQueue clock(std::chrono::system_clock::from_time_t(1735527600));
  services.clock = &clock;
  // The string follows the calendar year as yyyymmdd, so 30 December gives 2024 even though its
  // week belongs to 2025.
  EXPECT_EQ(GlobalObject::getNowDateString(), "20241230");
  clock.advance(std::chrono::hours(24));
  EXPECT_EQ(GlobalObject::getNowDateString(), "20241231");
  // Each step crosses one midnight, and this one crosses into the new year.
  clock.advance(std::chrono::hours(24));
  EXPECT_EQ(GlobalObject::getNowDateString(), "20250101");
}

TEST_F(UtilitiesTest, ImageWithColorIsOnePixelPng) {
  struct Case {
    Color color;
    std::vector<unsigned char> rgba;
  } cases[] = {{Color::rgb(255, 0, 0), {255, 0, 0, 255}},
               {Color{0.2, 0.4, 0.6, 0.5}, {51, 102, 153, 128}},
               {Color::clear(), {0, 0, 0, 0}},
               {Color{-1, 2, 0.5, 1}, {0, 255, 128, 255}}};
  // Channels are scaled by 255 and rounded to nearest, so 0.2 gives 51 and 0.5 gives 127.5, which
  // rounds to 128. Values outside 0 to 1 are clamped, so -1 gives 0 and 2 gives 255.
  for (const auto& c : cases) {
    UIImage image = GlobalObject::imageWithColor(c.color);
    EXPECT_EQ(image.size, (Size{1, 1}));
    const auto& png = image.data;
    // The 73 bytes are the 8-byte signature, a 25-byte IHDR chunk, a 28-byte IDAT chunk holding 16
    // bytes of zlib data, and the 12-byte IEND chunk.
    ASSERT_EQ(png.size(), 73u);
    EXPECT_EQ(std::vector<unsigned char>(png.begin(), png.begin() + 8),
              (std::vector<unsigned char>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    // IHDR of a 1 × 1 RGBA image has a well-known checksum.
    EXPECT_EQ(std::vector<unsigned char>(png.begin() + 29, png.begin() + 33),
              (std::vector<unsigned char>{0x1F, 0x15, 0xC4, 0x89}));
    // The stored deflate block: filter byte 0, then the pixel.
    EXPECT_EQ(std::vector<unsigned char>(png.begin() + 43, png.begin() + 48),
              (std::vector<unsigned char>{0x01, 0x05, 0x00, 0xFA, 0xFF}));
    // Offset 48 holds the row's filter byte, followed by the four RGBA bytes.
    EXPECT_EQ(std::vector<unsigned char>(png.begin() + 48, png.begin() + 53),
              (std::vector<unsigned char>{0, c.rgba[0], c.rgba[1], c.rgba[2], c.rgba[3]}));
    // These are the CRC of the empty IEND chunk, which is the same in every PNG.
    EXPECT_EQ(std::vector<unsigned char>(png.end() - 4, png.end()),
              (std::vector<unsigned char>{0xAE, 0x42, 0x60, 0x82}));
  }
}

// Records each press as a (tag, index) pair, so a test can compare exactly what the delegate
// received.
struct RecordingAlertDelegate : UIAlertViewDelegate {
  void clickedButtonAtIndex(UIAlertView& alert, long index) override {
    taps.emplace_back(alert.tag, index);
  }
  std::vector<std::pair<long, long>> taps;
};

TEST_F(UtilitiesTest, StockAlertsTellTheDelegateIndexAndTag) {
  auto window = std::make_shared<UIWindow>(Rect{0, 0, 375, 667});
  window->setRootViewController(std::make_shared<UIViewController>());
  // The alerts are found on the key window's root controller, so the test installs one here and
  // clears it before the no-window case.
  UIApplication::shared().keyWindow = window.get();
  RecordingAlertDelegate delegate;
  struct Case {
    std::function<void()> show;
    std::vector<std::string> buttons;
    size_t press;
    std::pair<long, long> tap;
  } cases[] = {
      {[&] { GlobalObject::showAlertViewOkTitle("알림", "내용", &delegate, 7); },
       {"확인"},
       0,
       {7, 0}},
      {[&] { GlobalObject::showAlertViewCloseTitle("알림", "내용", &delegate, -2); },
       {"닫기"},
       0,
       {-2, 0}},
      {[&] { GlobalObject::showAlertViewOkCancelTitle("", "내용", &delegate, 3); },
       {"확인", "취소"},
       1,
       {3, 1}},
  };
  for (const auto& c : cases) {
    c.show();
    auto* alert =
        dynamic_cast<UIAlertController*>(window->rootViewController()->presentedViewController());
    ASSERT_NE(alert, nullptr);
    std::vector<std::string> titles;
    for (const auto& action : alert->actions()) titles.push_back(action.title);
    EXPECT_EQ(titles, c.buttons);
    // In every case the first action uses Cancel style, whatever its title.
    EXPECT_EQ(alert->actions()[0].style, UIAlertActionStyle::Cancel);
    delegate.taps.clear();
    alert->press(c.press);
    // Running the queue lets any deferred delegate call arrive before the taps are checked.
    queue.runUntilIdle();
    EXPECT_EQ(delegate.taps, (std::vector<std::pair<long, long>>{c.tap}));
    // Pressing a button also dismisses the alert.
    EXPECT_EQ(window->rootViewController()->presentedViewController(), nullptr);
  }
  UIApplication::shared().keyWindow = nullptr;
  test::LogCapture log;
  GlobalObject::showAlertViewOkTitle("알림", "", &delegate, 1);  // no window: logged, no crash
  EXPECT_TRUE(log.contains("no window"));
}

const std::string kImage = "https://m.corvadin.co.kr/images/a.png";

TEST_F(UtilitiesTest, ImageCacheFetchesOnceThenReadsTheFile) {
  // The fake codec's text describes a 4 × 3 PNG that the same fake can decode.
  http.answer(kImage, reply(200, FakeImageCodec::text(FakeImageCodec::image("png", 4, 3))));
  test::LogCapture log;
  auto first = GlobalObject::loadImageURLCacheSync(kImage);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size, (Size{4, 3}));
  auto second = GlobalObject::loadImageURLCacheSync(kImage);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->data, first->data);
  // The second load is served from the cache file, as the single recorded request shows.
  ASSERT_EQ(http.requests().size(), 1u);
  const HttpRequest request = http.requests()[0].request;
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.timeout, std::chrono::seconds(30));
  // The body limit is 20 × 1024 × 1024 = 20971520 bytes.
  EXPECT_EQ(request.maxBodyBytes, 20u * 1024 * 1024);
  EXPECT_EQ(request.headers, (std::vector<std::pair<std::string, std::string>>{
                                 {"Content-Type", "application/x-www-form-urlencoded"}}));
  // The cache file is named by the MD5 of the full URL under tmp/ImageCache in the data folder.
  // Only its owner may read and write it.
  std::string file = dir.path() + "/tmp/ImageCache/" + GlobalObject::md5(kImage);
  EXPECT_TRUE(log.contains(">>>>>> Exists File:" + file));
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(UtilitiesTest, ImageCacheFailures) {
  struct Case {
    const char* name;
    std::string url;
    std::optional<HttpResponse> answer;
    bool fetched;
    bool cached;
  } cases[] = {
      {"not an image: cached, absent", kImage + "?broken", reply(200, "<html>"), true, true},
      {"server error", kImage + "?500", reply(500, "IMG:png:1x1"), true, false},
      {"empty 200", kImage + "?empty", reply(200, ""), true, false},
      {"refused", kImage + "?refused", test::failure("Connection refused"), true, false},
      {"not http", "file:///etc/passwd", std::nullopt, false, false},
      {"javascript", "javascript:alert(1)", std::nullopt, false, false},
      {"empty", "", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answer) http.answer(c.url, *c.answer);
    size_t before = http.requests().size();
    for (int round = 0; round < 2; ++round)
      EXPECT_FALSE(GlobalObject::loadImageURLCacheSync(c.url));
    size_t fetches = http.requests().size() - before;
    // A 200 body that is not an image is still written to the cache, so the second round reads the
    // file and the URL is fetched once. Errors, empty bodies and transport failures are not
    // cached, so they are fetched on both rounds. Non-http URLs and the empty URL are never
    // requested.
    EXPECT_EQ(fetches, c.fetched ? (c.cached ? 1u : 2u) : 0u);
    EXPECT_EQ(std::filesystem::exists(dir.path() + "/tmp/ImageCache/" + GlobalObject::md5(c.url)),
              c.cached);
  }
}

TEST_F(UtilitiesTest, ImageCacheFolderThatCannotBeMade) {
  // A plain file at tmp keeps the cache folder from being made.
  std::ofstream(dir.path() + "/tmp") << "a file where the folder should be";
  http.answer(kImage, reply(200, "IMG:png:1x1"));
  test::LogCapture log;
  EXPECT_FALSE(GlobalObject::loadImageURLCacheSync(kImage));
  EXPECT_TRUE(log.contains("createDirectoryAtPath error"));
  bool called = false;
  GlobalObject::loadImageURLCache(kImage, std::make_shared<UIView>(),
                                  [&](std::optional<UIImage> image, std::shared_ptr<UIView> view) {
                                    called = true;
                                    EXPECT_FALSE(image);
                                    EXPECT_FALSE(view);
                                  });
  // The async form answers on the main queue even when it fails, with neither an image nor a view.
  EXPECT_FALSE(called);  // on the main queue, never inside the call
  queue.runUntilIdle();
  EXPECT_TRUE(called);
  // With no folder, neither call issues a request.
  EXPECT_TRUE(http.requests().empty());
}

TEST_F(UtilitiesTest, AsyncImageCacheAnswersOnTheMainQueue) {
  http.answer(kImage, reply(200, "IMG:jpeg:8x8"));
  http.answer(kImage + "?404", reply(404, "IMG:jpeg:8x8"));
  http.answer(kImage + "?down", test::failure("Connection terminated unexpectedly"));
  auto view = std::make_shared<UIView>();
  struct Answer {
    bool image;
    bool view;
  };
  std::vector<Answer> answers;
  auto record = [&](std::optional<UIImage> image, std::shared_ptr<UIView> shown) {
    answers.push_back({image.has_value(), shown == view});
  };
  // The empty URL is answered at once, inside the call, unlike the four loads below.
  GlobalObject::loadImageURLCache("", view, record);  // at once, with nothing
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].image || answers[0].view);

  for (const std::string& url : {kImage, kImage, kImage + "?404", kImage + "?down"}) {
    GlobalObject::loadImageURLCache(url, view, record);
  }
  EXPECT_EQ(answers.size(), 1u);
  queue.runUntilIdle();
  // The four deferred answers arrive in order. The second load of kImage comes from the file, so
  // only three requests are made, and the 404 and the transport failure each answer with nothing.
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_TRUE(answers[1].image && answers[1].view);  // fetched
  EXPECT_TRUE(answers[2].image && answers[2].view);  // from the file
  EXPECT_FALSE(answers[3].image || answers[3].view);
  EXPECT_FALSE(answers[4].image || answers[4].view);  // a transport failure answers too
  EXPECT_EQ(http.requests().size(), 3u);
  // Every fetch is recorded as a blocking call.
  for (const auto& record : http.requests()) EXPECT_TRUE(record.blocking);
}

// Stands in for the sound player. playAudio records each buffer, then either fails with startError
// or returns a playback. That playback reads its state and later error from this object, so a test
// can end or break playback from outside.
class FakeSound : public SoundPlayer {
 public:
  struct Playback : AudioPlayback {
    explicit Playback(FakeSound& owner) : owner(owner) {}
    bool isPlaying() const override { return owner.playing; }
    std::optional<std::string> error() const override { return owner.laterError; }
    void stop() override {
      owner.playing = false;
      ++owner.stops;
    }
    FakeSound& owner;
  };
  // The buffer is recorded as text before any failure, so a failed start still counts as played.
  std::unique_ptr<AudioPlayback> playAudio(const Bytes& data, std::string& error) override {
    played.emplace_back(data.begin(), data.end());
    if (!startError.empty()) {
      error = startError;
      return nullptr;
    }
    playing = true;
    return std::make_unique<Playback>(*this);
  }
  bool playEventSound(const std::string& id, std::string& error) override {
    events.push_back(id);
    // The error text is set on every call and is logged only when eventWorks is false.
    error = "no output";
    return eventWorks;
  }
  std::vector<std::string> played;
  std::vector<std::string> events;
  std::string startError;
  std::optional<std::string> laterError;
  bool playing = false;
  bool eventWorks = true;
  int stops = 0;
};

class SoundTest : public UtilitiesTest {
 protected:
  SoundTest() { services.sound = &sound; }
  FakeSound sound;
};

TEST_F(SoundTest, PlaysOnceAndStopsAfterThirtyOneWaits) {
  http.answer("https://m.corvadin.co.kr/a.wav", reply(200, "RIFF-long"));
  test::LogCapture log;
  GlobalObject::playAudioURL("https://m.corvadin.co.kr/a.wav");
  queue.runUntilIdle();
  ASSERT_EQ(sound.played, (std::vector<std::string>{"RIFF-long"}));
  EXPECT_TRUE(log.contains(">>>>>> GlobalObject::playAudioURL - play error:(null)"));
  queue.advance(std::chrono::seconds(30));
  EXPECT_TRUE(sound.playing);
  // Playback is polled once a second, with one "Wait" line per poll. After 30 s it still plays
  // with 30 lines, and the 31st wait stops it and leaves no timer pending.
  EXPECT_EQ(log.count(">>>>>> GlobalObject::playAudioURL - Wait"), 30u);
  queue.advance(std::chrono::seconds(10));
  EXPECT_EQ(log.count(">>>>>> GlobalObject::playAudioURL - Wait"), 31u);
  EXPECT_FALSE(sound.playing);
  EXPECT_GE(sound.stops, 1);
  EXPECT_EQ(queue.pending(), 0u);
  ASSERT_EQ(http.requests().size(), 1u);
  // The sound download also sets a body size limit.
  EXPECT_TRUE(http.requests()[0].request.maxBodyBytes > 0);
}

TEST_F(SoundTest, AShortSoundEndsTheWaits) {
  http.answer("https://m.corvadin.co.kr/a.wav", reply(200, "RIFF"));
  test::LogCapture log;
  GlobalObject::playAudioURL("https://m.corvadin.co.kr/a.wav");
  queue.runUntilIdle();
  queue.advance(std::chrono::milliseconds(2500));
  // Playback ends between the second and third polls, so the third wait sees that and ends the
  // loop, for 3 lines in all.
  sound.playing = false;  // ended after 2.5 s
  queue.advance(std::chrono::seconds(10));
  EXPECT_EQ(log.count("- Wait"), 3u);
  EXPECT_EQ(queue.pending(), 0u);
}

TEST_F(SoundTest, SoundsThatCannotPlay) {
  struct Case {
    const char* name;
    std::string url;
    std::optional<HttpResponse> answer;
    std::string startError;
    std::optional<std::string> laterError;
    std::string logged;
    size_t played;
  } cases[] = {
      {"no decoder",
       "https://m.corvadin.co.kr/x.wav",
       reply(200, "junk"),
       "cannot start",
       {},
       "play error:cannot start",
       1},
      {"decodes badly later", "https://m.corvadin.co.kr/y.wav", reply(200, "junk"), "",
       "Internal data stream error", "play error:Internal data stream error", 1},
      {"not found",
       "https://m.corvadin.co.kr/none.wav",
       reply(404, "<html>"),
       "",
       {},
       "play error:no sound data",
       0},
      {"refused",
       "https://m.corvadin.co.kr/down.wav",
       test::failure("Connection refused"),
       "",
       {},
       "error:Connection refused",
       0},
      {"not http", "file:///etc/hosts", std::nullopt, "", {}, "not an http(s) URL", 0},
  };
  // A start error still records the buffer once. A 404 and a refused connection never reach the
  // player, and a non-http URL is rejected before any fetch. Every case must leave no timer
  // pending.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sound.played.clear();
    sound.startError = c.startError;
    sound.laterError = c.laterError;
    if (c.answer) http.answer(c.url, *c.answer);
    test::LogCapture log;
    GlobalObject::playAudioURL(c.url);
    queue.runUntilIdle();
    // Playback is marked stopped so the later-error case can finish within the two seconds below.
    if (c.laterError) sound.playing = false;
    queue.advance(std::chrono::seconds(2));
    EXPECT_TRUE(log.contains(c.logged));
    EXPECT_EQ(sound.played.size(), c.played);
    EXPECT_EQ(queue.pending(), 0u);
  }
}

TEST_F(SoundTest, VibrateIsTheMessageSound) {
  for (const char* machine : {"iPhone", "x86_64"}) {
    device.machineName = machine;
    GlobalObject::playVibrate();
  }
  // Both machine names lead to the same "message" event.
  EXPECT_EQ(sound.events, (std::vector<std::string>{"message", "message"}));
  sound.eventWorks = false;
  test::LogCapture log;
  GlobalObject::playVibrate();
  // When the event cannot play, the player's error text is logged.
  EXPECT_TRUE(log.contains(">>>>>> GlobalObject::playVibrate - no output"));
}

}  // namespace
}  // namespace corva
