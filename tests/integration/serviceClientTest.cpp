// The beacon-service client over real HTTP against the simulator, and the per-launch log file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "desktop/net/soupHttpClient.h"
#include "services/globalObject.h"
#include "simProcess.h"
#include "support/appProcess.h"
#include "support/fakes.h"

namespace corva {
namespace {

using nlohmann::json;

// currentStatus reports whatever status the test sets. The default 1 lets requests go out, and
// setting 0 makes sendHttpPost answer without sending.
struct FixedReachability : Reachability {
  int status = 1;
  int currentStatus() const override { return status; }
};

class ServiceClientTest : public test::AppTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.started()) << sim.output();
    services.http = &http;
    services.reachability = &reachability;
    services.beaconBase = sim.beaconUrl();
    services.paths.dataDir = dir.path();
    std::filesystem::create_directories(services.paths.documents());
    // The UD_LOG_FLAG value names the per-launch log file, which logFile() reads as
    // documents/<value>.txt.
    services.userDefaults->setObject("20261213101010", "UD_LOG_FLAG");
    // The shared data is seeded so envelopes carry a known UDID and machine, with empty user id,
    // token and UUID fields.
    auto& shared = GlobalObject::sharedInstance()->getShareData();
    shared["SD_UDID"] = "UDID-1";
    shared["SD_MACHINE"] = "x86_64";
    shared["SD_USER_ID"] = "";
    shared["SD_USER_TOKEN"] = "";
    shared["SD_REAL_NOW_BANCH_UUID"] = "";
  }
  std::string logFile() const {
    std::ifstream in(services.paths.documents() + "/20261213101010.txt");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // Parses the last journaled body as JSON. If nothing was sent, it records a failure and returns
  // a null json, so callers do not index an empty journal.
  json lastRequestBody() {
    json journal = sim.journal();
    EXPECT_FALSE(journal.empty());
    return journal.empty() ? json() : json::parse(journal.back()["body"].get<std::string>());
  }

  test::SimProcess sim;
  test::TempDir dir;
  SoupHttpClient http{sim.caFile().string()};
  FixedReachability reachability;
};

// The fixed answer every transport failure is turned into, as FailuresBecomeTheErrorAnswer checks.
const json kNetworkTrouble = {
    {"rCode", "99999"}, {"rMsg", "네트워크 이용이 원활하지 않습니다.\n잠시후 다시 이용해주세요."}};

TEST_F(ServiceClientTest, EnvelopesAndHeaders) {
  json answer = GlobalObject::apiCertification();
  EXPECT_FALSE(answer.contains("rCode") && answer["rCode"] == "99999") << answer.dump();
  json journal = sim.journal();
  ASSERT_EQ(journal.size(), 1u);
  const json& request = journal[0];
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["path"], "/osd/bms_api/certification");
  EXPECT_EQ(request["headers"]["content-type"], "application/x-www-form-urlencoded");
  std::string body = request["body"];
  EXPECT_EQ(request["headers"]["content-length"], std::to_string(body.size()));
  // The body is JSON even though the header says form-urlencoded. With no UD_PUSH_ID stored, regId
  // also carries the UDID.
  json envelope = json::parse(body);
  EXPECT_EQ(envelope.size(), 2u);
  EXPECT_EQ(envelope["companyGroup"], "corva");
  EXPECT_EQ(envelope["deviceInfo"]["deviceUuid"], "UDID-1");
  EXPECT_EQ(envelope["deviceInfo"]["regId"], "UDID-1");

  GlobalObject::apiAppInfo();
  // apiAppInfo fills data with its own appStore value, while apiIsMscCoupon passes its argument
  // through as data unchanged.
  EXPECT_EQ(lastRequestBody()["data"], json({{"appStore", "0012"}}));
  GlobalObject::apiIsMscCoupon(json{{"couponId", 7}});
  EXPECT_EQ(lastRequestBody()["data"], json({{"couponId", 7}}));
}

TEST_F(ServiceClientTest, TheTenNamedCallsReachTheirPaths) {
  using Call = std::function<json()>;
  const std::pair<const char*, Call> calls[] = {
      {"beaconMapping", [] { return GlobalObject::apiBeaconMapping(json::object()); }},
      {"certification", [] { return GlobalObject::apiCertification(); }},
      {"uuidList", [] { return GlobalObject::apiUuidList(); }},
      {"setAgreement",
       [] {
         return GlobalObject::apiSetAgreement(json{{"agree", "Y"}});
       }},
      {"getAgreement", [] { return GlobalObject::apiGetAgreement(); }},
      {"appInfo", [] { return GlobalObject::apiAppInfo(); }},
      {"myPocketCount", [] { return GlobalObject::apiMyPocketCount(); }},
      {"isMscProduct",
       [] {
         return GlobalObject::apiIsMscProduct(json{{"p", 1}});
       }},
      {"isMscCoupon",
       [] {
         return GlobalObject::apiIsMscCoupon(json{{"c", 1}});
       }},
      {"getCart", [] { return GlobalObject::apiGetCart(); }},
  };
  // Each call must land on /osd/bms_api/ plus its name and return an object that is not the
  // network-trouble answer.
  for (const auto& [name, call] : calls) {
    json answer = call();
    EXPECT_TRUE(answer.is_object()) << name;
    EXPECT_NE(answer.value("rCode", ""), "99999") << name << answer.dump();
    EXPECT_EQ(sim.journal().back()["path"], std::string("/osd/bms_api/") + name);
  }
}

TEST_F(ServiceClientTest, FailuresBecomeTheErrorAnswer) {
  struct Case {
    const char* name;
    json fault;
    json expected;
  } cases[] = {
      {"status 500", {{"status", 500}}, kNetworkTrouble},
      {"not json", {{"body", "not json"}}, kNetworkTrouble},
      {"empty body", {{"body", ""}}, kNetworkTrouble},
      {"dropped", {{"drop", true}}, kNetworkTrouble},
      {"timeout", {{"delayMs", 3000}}, kNetworkTrouble},
      // A JSON object is the answer, whatever it says.
      {"service error",
       {{"body", R"({"rCode":"101","rMsg":"인증 실패"})"}},
       {{"rCode", "101"}, {"rMsg", "인증 실패"}}},
      {"other shape", {{"body", "[1,2,3]"}}, json::array({1, 2, 3})},
  };
  for (auto& c : cases) {
    sim.clearFaults();
    json fault = c.fault;
    // Every fault is pinned to the getCart path so it only hits the request made below.
    fault["path"] = "/osd/bms_api/getCart";
    sim.setFault(fault);
    // The 1000 ms limit is what turns the 3000 ms delay case into a timeout. The last two cases
    // show that any valid JSON, object or array, is returned as is.
    json answer = GlobalObject::sendHttpPost("getCart", {{"companyGroup", "corva"}},
                                             std::chrono::milliseconds(1000));
    EXPECT_EQ(answer, c.expected) << c.name;
  }
}

TEST_F(ServiceClientTest, RefusedConnectionAndHugeBodies) {
  sim.setFault({{"path", "/osd/bms_api/getCart"},
                {"body", "{\"rCode\":\"0000\",\"pad\":\"" + std::string(4 << 20, 'x') + "\"}"}});
  json big = GlobalObject::apiGetCart();
  EXPECT_EQ(big["pad"].get<std::string>().size(), size_t(4) << 20);

  // Nothing listens on port 1, so the connection is refused and the fixed error answer must
  // follow.
  services.beaconBase = "http://127.0.0.1:1/osd/bms_api/";
  EXPECT_EQ(GlobalObject::apiGetCart(), kNetworkTrouble);
}

// With status 0, the client returns a different fixed answer without reaching the simulator. It
// writes one log entry that ends in a blank line.
TEST_F(ServiceClientTest, NoNetworkAnswersAtOnceAndLogsOneLine) {
  reachability.status = 0;
  json answer = GlobalObject::apiGetCart();
  EXPECT_EQ(answer, json({{"rCode", "99999"}, {"rMsg", "인터넷 연결이 필요합니다."}}));
  EXPECT_TRUE(sim.journal().empty());
  EXPECT_EQ(logFile(), ">>>>>> GlobalObject::sendHttpPost - 네틍워크 비활성\n\n");
}

TEST_F(ServiceClientTest, LogFileGetsRequestsWithTokensShortened) {
  // This 64-character push id and the user token must appear in the log only in shortened form.
  // The request body must still carry the full push id.
  const std::string token = "f00dfeedf00dfeedf00dfeedf00dfeedf00dfeedf00dfeedf00dfeedf00dfeed";
  services.userDefaults->setObject(token, "UD_PUSH_ID");
  GlobalObject::sharedInstance()->getShareData()["SD_USER_TOKEN"] = "secret-user-token-123456";
  GlobalObject::apiGetAgreement();
  GlobalObject::apiGetCart();
  std::string log = logFile();
  EXPECT_NE(log.find("url:" + sim.beaconUrl() + "getAgreement"), std::string::npos) << log;
  EXPECT_NE(log.find("url:" + sim.beaconUrl() + "getCart"), std::string::npos);
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find("secret-user-token-123456"), std::string::npos);
  // Entries end with two line breaks; the server still got the whole token.
  EXPECT_EQ(log.substr(log.size() - 2), "\n\n");
  EXPECT_EQ(lastRequestBody()["deviceInfo"]["regId"], token);
  struct stat st {};
  ASSERT_EQ(stat((services.paths.documents() + "/20261213101010.txt").c_str(), &st), 0);
  // The log file must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace corva
