// The simulator's push service and push channel, over real TLS on loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "simProcess.h"

namespace corva::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class PushServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim.started()) << sim.output(); }
  // Posts JSON to /pms/api/<name>. When status is given, it receives the HTTP status. The parsed
  // body is returned, or a discarded value if the body is not JSON.
  json api(const std::string& name, const json& body, int* status = nullptr) {
    auto client = sim.storeClient();
    auto result = client->Post(("/pms/api/" + name).c_str(), body.dump(), "application/json");
    // On no answer, the failure is recorded and a null json is returned. Indexing it with ["code"]
    // gives null, so the caller's EXPECT_EQ fails rather than crashing.
    if (!result) {
      ADD_FAILURE() << name << ": no answer";
      return {};
    }
    if (status) *status = result->status;
    return json::parse(result->body, nullptr, false);
  }
  json control(const std::string& path, const json& body) {
    // Control requests go to the beacon base through a plain httplib::Client, not to the store's
    // TLS client.
    httplib::Client client(sim.beaconBase());
    auto result = client.Post(path.c_str(), body.dump(), "application/json");
    return result ? json::parse(result->body, nullptr, false) : json();
  }
  // Every call uses the fixed uuid "U1", so repeated calls within a test address the same device.
  std::string certify(const std::string& token = "") {
    json answer = api("certification", {{"appKey", "k"}, {"uuid", "U1"}, {"pushToken", token}});
    // value() gives "" when the answer has no deviceId member.
    return answer.value("deviceId", "");
  }
  SimProcess sim;
};

TEST_F(PushServiceTest, CertifyLoginAndFlags) {
  const std::string device = certify("ab");
  ASSERT_FALSE(device.empty());
  // The second call sends an empty token yet returns the same id, so the device is keyed by uuid,
  // not by push token.
  EXPECT_EQ(certify(), device) << "the same uuid is the same device";
  // Each row is an API name, its body, and the code it must answer. "000" is success. The other
  // codes cover a blank custId, an unknown device, a missing appKey, a bad flag value, and an
  // unknown message id.
  struct Case {
    const char* name;
    json body;
    const char* code;
  } cases[] = {
      {"login", {{"appKey", "k"}, {"deviceId", device}, {"custId", "M1"}}, "000"},
      {"login", {{"appKey", "k"}, {"deviceId", device}, {"custId", ""}}, "E201"},
      {"login", {{"appKey", "k"}, {"deviceId", "nobody"}, {"custId", "M1"}}, "E101"},
      {"login", {{"deviceId", device}, {"custId", "M1"}}, "E001"},
      {"setConfig",
       {{"appKey", "k"},
        {"deviceId", device},
        {"notiFlag", "Y"},
        {"msgFlag", "N"},
        {"mktFlag", "Y"}},
       "000"},
      {"setConfig",
       {{"appKey", "k"},
        {"deviceId", device},
        {"notiFlag", "maybe"},
        {"msgFlag", "N"},
        {"mktFlag", "Y"}},
       "E301"},
      {"readMsg", {{"appKey", "k"}, {"deviceId", device}, {"msgId", 99}}, "E402"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api(c.name, c.body)["code"], c.code) << c.name << " " << c.body.dump();
  }
  // getConfig must reflect the flags of the accepted setConfig. The rejected one with notiFlag
  // "maybe" sent the same msgFlag and mktFlag, so these checks don't show whether it changed
  // anything.
  json config = api("getConfig", {{"appKey", "k"}, {"deviceId", device}})["config"];
  EXPECT_EQ(config["msgFlag"], "N");
  EXPECT_EQ(config["mktFlag"], "Y");
  // quietStart was never sent by setConfig, so its 2200 shows that setConfig leaves fields absent
  // from its body unchanged.
  EXPECT_EQ(config["quietStart"], "2200") << "quiet hours kept";
  int status = 0;
  // An unknown API name answers both the body code E404 and HTTP 404.
  EXPECT_EQ(api("nothing", {{"appKey", "k"}, {"deviceId", device}}, &status)["code"], "E404");
  EXPECT_EQ(status, 404);
  // Faults apply to the push paths as to the others.
  sim.setFault({{"path", "/pms/api/login"}, {"status", 500}, {"body", "x"}, {"times", 1}});
  api("login", {{"appKey", "k"}, {"deviceId", device}, {"custId", "M1"}}, &status);
  EXPECT_EQ(status, 500);
}

TEST_F(PushServiceTest, AMessageTravelsDownTheChannelAndIsListedUntilRead) {
  auto client = sim.storeClient();
  // Registering without a token hands out a new one of 64 characters.
  auto registered = client->Post("/pms/channel/register", R"({"appKey":"k"})", "application/json");
  ASSERT_TRUE(registered);
  const std::string token = json::parse(registered->body)["token"];
  ASSERT_EQ(token.size(), 64u);
  // Offering a known token back returns that same token.
  auto again = client->Post("/pms/channel/register", json{{"appKey", "k"}, {"token", token}}.dump(),
                            "application/json");
  EXPECT_EQ(json::parse(again->body)["token"], token) << "a known token is kept";
  // The device is certified with this token, so a push to the device is delivered on this token's
  // stream.
  const std::string device = certify(token);

  std::string received;
  std::thread reader([&] {
    auto stream = sim.storeClient();
    // The 20-second read timeout bounds the wait if no message ever arrives.
    stream->set_read_timeout(20, 0);
    stream->Get("/pms/channel/stream", {{"X-Push-Token", token}},
                [&](const char* data, size_t size) {
                  // received is written only by this thread and read by the test only after
                  // join().
                  received.append(data, size);
                  return received.find("\n\n", received.find("data:")) == std::string::npos ||
                         received.find("data:") == std::string::npos;
                });
  });
  httplib::Client controlClient(sim.beaconBase());
  // Polls up to 200 × 50 ms = 10 s until the control reports one open stream, so the push is not
  // sent before the reader is listening.
  for (int i = 0; i < 200; ++i) {
    auto state = controlClient.Get("/__sim/push");
    if (state && json::parse(state->body)["streams"] == 1) break;
    std::this_thread::sleep_for(50ms);
  }
  // Naming a device sends to that device alone. The answer reports the delivered count and the
  // message ids.
  json sent = control("/__sim/push",
                      {{"device", device}, {"title", "T"}, {"text", "본문"}, {"link", "/e"}});
  // Joining first makes received complete and no longer written before it is parsed.
  reader.join();
  ASSERT_EQ(sent["delivered"], 1) << sent.dump();
  // The payload starts after "data: " (6 characters) and ends at the first newline.
  const auto data = received.substr(received.find("data: ") + 6);
  json payload = json::parse(data.substr(0, data.find('\n')));
  // The payload's i is the message id, and aps.alert carries the text, not the title.
  EXPECT_EQ(payload["i"], sent["msgIds"][0]);
  EXPECT_EQ(payload["aps"]["alert"], "본문");
  EXPECT_EQ(payload["aps"]["sound"], "default");

  // A delivered message is also listed by newMsg until it is read.
  json list = api("newMsg", {{"appKey", "k"}, {"deviceId", device}})["messages"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["link"], "/e");
  EXPECT_EQ(
      api("readMsg", {{"appKey", "k"}, {"deviceId", device}, {"msgId", sent["msgIds"][0]}})["code"],
      "000");
  // After readMsg, the list is empty.
  EXPECT_TRUE(api("newMsg", {{"appKey", "k"}, {"deviceId", device}})["messages"].empty());

  // A stream without a token is refused.
  auto refused = sim.storeClient()->Get("/pms/channel/stream");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
}

TEST_F(PushServiceTest, ABroadcastKeepsAMessageForEveryDeviceItGoesTo) {
  // Each call without a token gets a new token, so A and B must differ.
  auto registerToken = [&] {
    auto r =
        sim.storeClient()->Post("/pms/channel/register", R"({"appKey":"k"})", "application/json");
    return r ? json::parse(r->body)["token"].get<std::string>() : std::string();
  };
  const std::string tokenA = registerToken(), tokenB = registerToken();
  ASSERT_NE(tokenA, tokenB);
  auto certifyAs = [&](const char* uuid, const std::string& token) {
    return api("certification", {{"appKey", "k"}, {"uuid", uuid}, {"pushToken", token}})
        .value("deviceId", "");
  };
  const std::string deviceA = certifyAs("UA", tokenA), deviceB = certifyAs("UB", tokenB);
  // Control: a device without a token is not reached, so nothing is kept for it.
  const std::string deviceC = certifyAs("UC", "");
  // A push body without a device member is a broadcast. It yields one message id per device
  // reached (here A and B) and kept counts the copies stored.
  json sent = control("/__sim/push", {{"title", "T"}, {"text", "모두"}, {"link", "/all"}});
  ASSERT_EQ(sent["msgIds"].size(), 2u) << sent.dump();
  EXPECT_EQ(sent["kept"], 2);
  for (const auto& device : {deviceA, deviceB}) {
    json list = api("newMsg", {{"appKey", "k"}, {"deviceId", device}})["messages"];
    ASSERT_EQ(list.size(), 1u) << device;
    EXPECT_EQ(list[0]["text"], "모두");
    EXPECT_EQ(list[0]["link"], "/all");
  }
  // Device C was not reached, so nothing is listed for it.
  EXPECT_TRUE(api("newMsg", {{"appKey", "k"}, {"deviceId", deviceC}})["messages"].empty());
  // Each device's message is its own: reading one leaves the other unread.
  json listA = api("newMsg", {{"appKey", "k"}, {"deviceId", deviceA}})["messages"];
  api("readMsg", {{"appKey", "k"}, {"deviceId", deviceA}, {"msgId", listA[0]["msgId"]}});
  EXPECT_TRUE(api("newMsg", {{"appKey", "k"}, {"deviceId", deviceA}})["messages"].empty());
  EXPECT_EQ(api("newMsg", {{"appKey", "k"}, {"deviceId", deviceB}})["messages"].size(), 1u);
}

TEST_F(PushServiceTest, TokenControlsForgetRenewAndRefuseAndCheckWhatTheyAreGiven) {
  auto client = sim.storeClient();
  auto registerToken = [&](const std::string& token) {
    auto r = client->Post("/pms/channel/register", json{{"appKey", "k"}, {"token", token}}.dump(),
                          "application/json");
    return r ? json::parse(r->body)["token"].get<std::string>() : std::string();
  };
  // A stream's status without reading it (a status line ends the wait at once).
  auto streamStatus = [&](const std::string& token) {
    auto stream = sim.storeClient();
    int status = 0;
    stream->Get(
        "/pms/channel/stream", {{"X-Push-Token", token}},
        [&](const httplib::Response& r) {
          status = r.status;
          return false;
        },
        [](const char*, size_t) { return false; });
    return status;
  };
  // An empty token asks for a new one, and that new token streams with 200.
  const std::string token = registerToken("");
  EXPECT_EQ(streamStatus(token), 200);
  // A well-formed token that was never handed out is answered 404.
  EXPECT_EQ(streamStatus(std::string(64, 'a')), 404) << "never handed out";
  // Offered at register, the same token is adopted as given.
  EXPECT_EQ(registerToken(std::string(64, 'a')), std::string(64, 'a')) << "taken when offered";

  // The control makes the next two stream requests for this token answer 401. The third is back to
  // 200.
  EXPECT_EQ(control("/__sim/push/token", {{"token", token}, {"streamStatus", 401}, {"times", 2}})
                .value("ok", false),
            true);
  EXPECT_EQ(streamStatus(token), 401);
  EXPECT_EQ(streamStatus(token), 401);
  EXPECT_EQ(streamStatus(token), 200) << "only as many times as asked";

  // Renew replaces the token. The answer names the old one as previous and gives the new one as
  // token.
  json renewed = control("/__sim/push/token", {{"token", token}, {"renew", true}});
  ASSERT_EQ(renewed["previous"], token);
  const std::string next = renewed["token"];
  EXPECT_NE(next, token);
  // The renewed-away token is answered 410. Registering it returns its successor, which streams
  // normally.
  EXPECT_EQ(streamStatus(token), 410);
  EXPECT_EQ(registerToken(token), next) << "the old token leads to its successor";
  EXPECT_EQ(streamStatus(next), 200);

  // A forgotten token is also answered 410. Registering it again yields a new 64-character token,
  // different from both earlier ones.
  EXPECT_EQ(control("/__sim/push/token", {{"token", next}, {"forget", true}})["ok"], true);
  EXPECT_EQ(streamStatus(next), 410);
  const std::string fresh = registerToken(next);
  EXPECT_EQ(fresh.size(), 64u);
  EXPECT_NE(fresh, next) << "a forgotten token gets a fresh one";
  EXPECT_NE(fresh, token);

  // What the controls refuse.
  const json bad[] = {
      {{"token", fresh}},
      {{"token", fresh}, {"forget", true}, {"renew", true}},
      {{"token", fresh}, {"streamStatus", 99}},
      {{"token", fresh}, {"streamStatus", 401}, {"times", 0}},
      {{"token", "nothex"}, {"forget", true}},
      {{"device", "nobody"}, {"forget", true}},
      {{"token", std::string(64, 'b')}, {"forget", true}},  // never handed out
  };
  for (const json& body : bad) {
    EXPECT_FALSE(control("/__sim/push/token", body).value("ok", false)) << body.dump();
  }
  // After all the refused controls, the token still streams with 200.
  EXPECT_EQ(streamStatus(fresh), 200) << "a refused control changed nothing";
  // The clock refuses a negative advance. An advance of 60 on this fresh simulator reports a total
  // offset of 60.
  EXPECT_FALSE(control("/__sim/push/clock", {{"advanceSeconds", -1}}).value("ok", false));
  EXPECT_EQ(control("/__sim/push/clock", {{"advanceSeconds", 60}})["clockOffsetSeconds"], 60);
}

}  // namespace
}  // namespace corva::test
