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
  json api(const std::string& name, const json& body, int* status = nullptr) {
    auto client = sim.storeClient();
    auto result = client->Post(("/pms/api/" + name).c_str(), body.dump(), "application/json");
    if (!result) {
      ADD_FAILURE() << name << ": no answer";
      return {};
    }
    if (status) *status = result->status;
    return json::parse(result->body, nullptr, false);
  }
  json control(const std::string& path, const json& body) {
    httplib::Client client(sim.beaconBase());
    auto result = client.Post(path.c_str(), body.dump(), "application/json");
    return result ? json::parse(result->body, nullptr, false) : json();
  }
  std::string certify(const std::string& token = "") {
    json answer = api("certification", {{"appKey", "k"}, {"uuid", "U1"}, {"pushToken", token}});
    return answer.value("deviceId", "");
  }
  SimProcess sim;
};

TEST_F(PushServiceTest, CertifyLoginAndFlags) {
  const std::string device = certify("ab");
  ASSERT_FALSE(device.empty());
  EXPECT_EQ(certify(), device) << "the same uuid is the same device";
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
  json config = api("getConfig", {{"appKey", "k"}, {"deviceId", device}})["config"];
  EXPECT_EQ(config["msgFlag"], "N");
  EXPECT_EQ(config["mktFlag"], "Y");
  EXPECT_EQ(config["quietStart"], "2200") << "quiet hours kept";
  int status = 0;
  EXPECT_EQ(api("nothing", {{"appKey", "k"}, {"deviceId", device}}, &status)["code"], "E404");
  EXPECT_EQ(status, 404);
  // Faults apply to the push paths as to the others.
  sim.setFault({{"path", "/pms/api/login"}, {"status", 500}, {"body", "x"}, {"times", 1}});
  api("login", {{"appKey", "k"}, {"deviceId", device}, {"custId", "M1"}}, &status);
  EXPECT_EQ(status, 500);
}

TEST_F(PushServiceTest, AMessageTravelsDownTheChannelAndIsListedUntilRead) {
  auto client = sim.storeClient();
  auto registered = client->Post("/pms/channel/register", R"({"appKey":"k"})", "application/json");
  ASSERT_TRUE(registered);
  const std::string token = json::parse(registered->body)["token"];
  ASSERT_EQ(token.size(), 64u);
  auto again = client->Post("/pms/channel/register", json{{"appKey", "k"}, {"token", token}}.dump(),
                            "application/json");
  EXPECT_EQ(json::parse(again->body)["token"], token) << "a known token is kept";
  const std::string device = certify(token);

  std::string received;
  std::thread reader([&] {
    auto stream = sim.storeClient();
    stream->set_read_timeout(20, 0);
    stream->Get("/pms/channel/stream", {{"X-Push-Token", token}},
                [&](const char* data, size_t size) {
                  received.append(data, size);
                  return received.find("\n\n", received.find("data:")) == std::string::npos ||
                         received.find("data:") == std::string::npos;
                });
  });
  httplib::Client controlClient(sim.beaconBase());
  for (int i = 0; i < 200; ++i) {
    auto state = controlClient.Get("/__sim/push");
    if (state && json::parse(state->body)["streams"] == 1) break;
    std::this_thread::sleep_for(50ms);
  }
  json sent = control("/__sim/push",
                      {{"device", device}, {"title", "T"}, {"text", "본문"}, {"link", "/e"}});
  reader.join();
  ASSERT_EQ(sent["delivered"], 1) << sent.dump();
  const auto data = received.substr(received.find("data: ") + 6);
  json payload = json::parse(data.substr(0, data.find('\n')));
  EXPECT_EQ(payload["i"], sent["msgIds"][0]);
  EXPECT_EQ(payload["aps"]["alert"], "본문");
  EXPECT_EQ(payload["aps"]["sound"], "default");

  json list = api("newMsg", {{"appKey", "k"}, {"deviceId", device}})["messages"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["link"], "/e");
  EXPECT_EQ(
      api("readMsg", {{"appKey", "k"}, {"deviceId", device}, {"msgId", sent["msgIds"][0]}})["code"],
      "000");
  EXPECT_TRUE(api("newMsg", {{"appKey", "k"}, {"deviceId", device}})["messages"].empty());

  // A stream without a token is refused.
  auto refused = sim.storeClient()->Get("/pms/channel/stream");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
}

}  // namespace
}  // namespace corva::test
