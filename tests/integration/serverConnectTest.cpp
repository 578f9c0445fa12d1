// The server connector, the image cache and the sounds over real HTTP against the simulator,
// with real files.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "desktop/glibMainQueue.h"
#include "desktop/net/soupHttpClient.h"
#include "desktop/pixbufImageCodec.h"
#include "desktop/sound/linuxSoundPlayer.h"
#include "services/globalObject.h"
#include "services/serverConnect.h"
#include "simProcess.h"
#include "support/appProcess.h"
#include "support/fakes.h"
#include "support/spinMainContext.h"

namespace corva {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

using test::spinUntil;

class ConnectorSimTest : public test::AppTest {
 protected:
  void SetUp() override {
    // Stops at once if the simulator process did not start, printing its output; every later step
    // needs its URLs and CA file.
    ASSERT_TRUE(sim.started()) << sim.output();
    services.http = &http;
    services.imageCodec = &codec;
    services.storeBase = sim.storeUrl();
    // With dataDir in the per-test temp directory, the documents folder that stored() reads and
    // the tmp/ImageCache folder the image tests check both start empty.
    services.paths.dataDir = dir.path();
  }
  // Reads global_info.plist back from the documents folder. A missing file, text that does not
  // parse, or a root that is not a dictionary all give an empty Dict, which is what the empty and
  // dropped cases expect.
  Dict stored() const {
    std::ifstream in(services.paths.documents() + "/global_info.plist", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto parsed = parsePlist(text);
    return parsed && parsed->dict() ? *parsed->dict() : Dict{};
  }
  // The request must still be in flight right after it is sent. The main context is then spun
  // until the connector reports done, and a false result from spinUntil fails the test.
  void finish(serverConnect& connector) {
    ASSERT_TRUE(connector.isLoading());
    ASSERT_TRUE(spinUntil([&] { return !connector.isLoading(); }));
  }

  test::SimProcess sim;
  test::TempDir dir;
  // This is declared after sim because members are built in declaration order, and this
  // constructor already needs sim.caFile().
  SoupHttpClient http{sim.caFile().string()};
  PixbufImageCodec codec;
};

// Each case makes one connector call and checks the single request the simulator journaled: its
// method, path, content type and body, and a content-length equal to the body's byte count. The
// arguments hold characters that must be escaped. The quote in "A\"" stays escaped in the JSON
// body, while form bodies encode & as %26, = as %3D, + as %2B and a space as %20 rather than +.
TEST_F(ConnectorSimTest, EachRequestAsTheServerReceivedIt) {
  struct Case {
    std::function<void(serverConnect&)> send;
    std::string path;
    std::string contentType;
    std::string body;  // empty: checked below
  } cases[] = {
      {[](serverConnect& c) { c.setDeviceInfosWithRegId("A\"", "B", "Y", "7", "C", "홍길동"); },
       "/estore/kr/ko/device/info/upsert", "application/json",
       R"({"regId":"A\"","osId":"I","isPushReceive":"Y","appVersion":"7","updaterID":"C","updaterName":"홍길동"})"},
      {[](serverConnect& c) { c.setUidConnect("tok&x=1", "1", "Y"); },
       "/estore/kr/ko/mobile/push/register", "application/x-www-form-urlencoded",
       "uuid=tok%26x%3D1&osCode=102&appVersion=1&pushRecvYn=Y"},
      {[](serverConnect& c) { c.setUseridConnect("tok", "m 7", "1", "N"); },
       "/estore/kr/ko/mobile/push/register", "application/x-www-form-urlencoded",
       "uuid=tok&memId=m%207&osCode=102&appVersion=1&pushRecvYn=N"},
      {[](serverConnect& c) { c.getUserIdConnect(); }, "/estore/kr/ko/mobile/push/register",
       "application/x-www-form-urlencoded", ""},
      {[](serverConnect& c) { c.getLoginCheckWithUserID("u1", "OSD", "I"); },
       "/estore/kr/ko/dg/cache/login/check", "application/x-www-form-urlencoded",
       "userId=u1&dgType=OSD&device=I"},
      {[](serverConnect& c) { c.getAuth("dev-1", "a+b="); }, "/estore/kr/ko/dg/cache/auth",
       "application/x-www-form-urlencoded", "dgUuid=dev-1&enc=a%2Bb%3D&dgType=OSD&loginType=Auto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Clearing the journal first means journal[0] is this case's request, and the size check
    // catches a duplicate send.
    sim.clearJournal();
    serverConnect connector;
    c.send(connector);
    finish(connector);
    json journal = sim.journal();
    ASSERT_EQ(journal.size(), 1u);
    const json& request = journal[0];
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"], c.path);
    EXPECT_EQ(request["headers"]["content-type"], c.contentType);
    std::string body = request["body"];
    EXPECT_EQ(request["headers"]["content-length"], std::to_string(body.size()));
    // getUserIdConnect takes no arguments, so its uuid is generated. The regex accepts any 36
    // uppercase hex digits and dashes, plus the fixed osCode and app version 1.0.0.
    if (!c.body.empty()) {
      EXPECT_EQ(body, c.body);
    } else {
      EXPECT_TRUE(std::regex_match(
          body, std::regex("uuid=[0-9A-F-]{36}&osCode=102&appVersion=1\\.0\\.0&pushRecvYn=Y")))
          << body;
    }
  }
}

// Sends the same registration for each kind of answer and compares the plist left behind. A body
// of " 1\r\n" is expected to store uid with uid_in set to no. Other nonempty bodies, the HTML
// error page included, go under userid. An empty or dropped answer leaves no file.
TEST_F(ConnectorSimTest, GlobalInfoAfterEachKindOfAnswer) {
  const std::string reg = "/estore/kr/ko/mobile/push/register";
  struct Case {
    const char* name;
    json scenario;
    json fault;
    Dict file;
  } cases[] = {
      {"confirmed", {{"registerAnswer", " 1\r\n"}}, nullptr, {{"uid", "tok"}, {"uid_in", "no"}}},
      {"refused by the store", {{"registerAnswer", "0"}}, nullptr, {{"userid", "0"}}},
      {"empty", {{"registerAnswer", ""}}, nullptr, {}},
      {"error page",
       nullptr,
       {{"path", reg},
        {"status", 500},
        {"body", "<html>점검 중</html>"},
        {"contentType", "text/html"}},
       {{"userid", "<html>점검 중</html>"}}},
      {"dropped", nullptr, {{"path", reg}, {"drop", true}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Deleting the previous case's file keeps stored() from passing on stale data.
    std::filesystem::remove(services.paths.documents() + "/global_info.plist");
    // Both scenario and faults are reset, so only this case's settings are active on the
    // simulator.
    sim.clearScenario();
    sim.clearFaults();
    if (!c.scenario.is_null()) sim.setScenario(c.scenario);
    if (!c.fault.is_null()) sim.setFault(c.fault);
    test::LogCapture log;
    serverConnect connector;
    connector.setUidConnect("tok", "1", "Y");
    finish(connector);
    EXPECT_EQ(stored(), c.file);
    // Only the dropped connection is required to log an error line.
    if (c.fault.contains("drop")) {
      EXPECT_TRUE(log.contains("Error: "));
    }
  }
}

TEST_F(ConnectorSimTest, ImageCacheFetchesOnceAndRefusesWhatItMustNot) {
  const std::string image = sim.storeUrl() + "/images/cache/red.png";
  // The first load goes to the network. The second must be served from the cache, which the
  // one-entry journal check proves.
  auto first = GlobalObject::loadImageURLCacheSync(image);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size, (Size{8, 8}));
  auto second = GlobalObject::loadImageURLCacheSync(image);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->data, first->data);
  json journal = sim.journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["method"], "GET");
  EXPECT_EQ(journal[0]["headers"]["content-type"], "application/x-www-form-urlencoded");

  // Cache files are named by the md5 of the full URL, so each check below looks for exactly the
  // file a given URL would produce.
  const std::string cache = dir.path() + "/tmp/ImageCache/";
  const std::string failing = sim.storeUrl() + "/images/cache/blue.png";
  // With times set to 1, the 500 answers only the first request, so the retry below reaches the
  // real image.
  sim.setFault({{"path", "/images/cache/blue.png"}, {"status", 500}, {"times", 1}});
  EXPECT_FALSE(GlobalObject::loadImageURLCacheSync(failing));
  // A failed fetch must leave no cache file behind, or the next load would not try the network
  // again.
  EXPECT_FALSE(std::filesystem::exists(cache + GlobalObject::md5(failing)));
  EXPECT_TRUE(GlobalObject::loadImageURLCacheSync(failing));  // the fault is spent: cached now
  EXPECT_TRUE(std::filesystem::exists(cache + GlobalObject::md5(failing)));

  // Both bodies must be refused at the 20971520-byte limit, which is 20 × 1024 × 1024, and nothing
  // may be cached. The chunked one gives no length in advance, so the limit has to hold while the
  // body is being read.
  for (const char* path : {"/images/cache/big.bin", "/images/cache/chunked.bin"}) {
    SCOPED_TRACE(path);
    const std::string big = sim.storeUrl() + path;
    test::LogCapture log;
    EXPECT_FALSE(GlobalObject::loadImageURLCacheSync(big));
    EXPECT_TRUE(log.contains("larger than 20971520 bytes"));
    EXPECT_FALSE(std::filesystem::exists(cache + GlobalObject::md5(big)));
  }
}

TEST_F(ConnectorSimTest, AsyncImageCacheAnswersOnTheMainLoop) {
  GlibMainQueue mainQueue;
  // A GlibMainQueue makes the callback post to the GLib main loop that spinUntil runs. The
  // callback must fire with an image and the same view that was passed in.
  services.queue = &mainQueue;
  auto view = std::make_shared<UIView>();
  int answers = 0;
  bool gotImage = false, gotView = false;
  GlobalObject::loadImageURLCache(sim.storeUrl() + "/images/cache/green.png", view,
                                  [&](std::optional<UIImage> image, std::shared_ptr<UIView> shown) {
                                    ++answers;
                                    gotImage = image.has_value();
                                    gotView = shown == view;
                                  });
  ASSERT_TRUE(spinUntil([&] { return answers > 0; }));
  EXPECT_TRUE(gotImage && gotView);
  // The fixture's own queue is restored before mainQueue goes out of scope, so services never
  // points at a destroyed queue.
  services.queue = &queue;
}

TEST_F(ConnectorSimTest, ColourImageDecodes) {
  // imageWithColor gives a 1×1 image whose raw data the codec must be able to encode back to PNG.
  auto png = codec.toPng(GlobalObject::imageWithColor(Color::rgb(10, 20, 30, 0.5)).data);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->size, (Size{1, 1}));
}

class SoundSimTest : public ConnectorSimTest {
 protected:
  std::string fetch(const std::string& path) {
    HttpRequest request;
    request.url = sim.storeUrl() + path;
    return http.sendBlocking(request).body;
  }
  // In this GStreamer sink description, sync=true makes fakesink follow the clock, so a playback
  // lasts as long as its sound.
  LinuxSoundPlayer player{"fakesink sync=true"};
};

TEST_F(SoundSimTest, PlaysASoundToItsEndAndReportsOneThatDoesNotDecode) {
  std::string wav = fetch("/sounds/short.wav");
  // More than 4000 bytes shows a real WAV came back rather than an error page.
  ASSERT_GT(wav.size(), 4000u);
  std::string error;
  auto playback = player.playAudio(Bytes(wav.begin(), wav.end()), error);
  ASSERT_TRUE(playback) << error;
  EXPECT_TRUE(playback->isPlaying());
  ASSERT_TRUE(spinUntil([&] { return !playback->isPlaying(); }, milliseconds(15000)));
  EXPECT_FALSE(playback->error()) << *playback->error();

  std::string junk = fetch("/sounds/broken.wav");
  auto broken = player.playAudio(Bytes(junk.begin(), junk.end()), error);
  // A broken file may be refused at once, filling error, or start and then end with an error.
  // Either outcome passes.
  if (broken) {
    ASSERT_TRUE(spinUntil([&] { return !broken->isPlaying(); }, milliseconds(15000)));
    EXPECT_TRUE(broken->error());
  } else {
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(SoundSimTest, AnEventSoundThatCannotPlaySaysWhy) {
  // Whether or not the machine has a sound card, no theme has this sound.
  std::string error;
  EXPECT_FALSE(player.playEventSound("corvamall-no-such-sound", error));
  EXPECT_FALSE(error.empty());
}

TEST_F(SoundSimTest, PlayAudioUrlWaitsOnTheMainLoopWithoutNesting) {
  GlibMainQueue mainQueue;
  services.queue = &mainQueue;
  services.sound = &player;
  test::LogCapture log;
  GlobalObject::playAudioURL(sim.storeUrl() + "/sounds/short.wav");
  // A logged "play error:(null)" means playback started without an error.
  ASSERT_TRUE(spinUntil([&] { return log.contains("play error:"); }, milliseconds(15000)));
  EXPECT_TRUE(log.contains(">>>>>> GlobalObject::playAudioURL - play error:(null)"));
  // A 0.3-second sound ends before the first one-second wait is over.
  ASSERT_TRUE(spinUntil([&] { return log.contains("- Wait"); }, milliseconds(15000)));
  // This spins 1.5 s more on a condition that never holds, leaving time for a second wait line to
  // appear if the wait nested; exactly one is allowed.
  spinUntil([] { return false; }, milliseconds(1500));
  EXPECT_EQ(log.count("- Wait"), 1u);
  services.sound = nullptr;
  services.queue = &queue;
}

}  // namespace
}  // namespace corva
