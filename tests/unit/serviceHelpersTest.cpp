/*
 * Tests GlobalObject's static helpers: the nine-field device body built from shared data, user
 * defaults and the login; the code-to-message table; and the network questions answered through
 * the reachability service. It also runs the certification call on a worker thread, both while the
 * main thread changes settings and after service calls are stopped. SetUp seeds the shared data
 * these tests read, leaving the user id, token and branch uuid empty.
 */
#include <atomic>
#include <filesystem>
#include <thread>

#include "services/globalObject.h"
#include "support/appProcess.h"
#include "support/fakeHttp.h"
#include "support/fakes.h"

namespace corva {
namespace {

class ServiceHelpersTest : public test::AppTest {
 protected:
  void SetUp() override {
    auto& shared = GlobalObject::sharedInstance()->getShareData();
    shared["SD_UDID"] = "AAAA-UDID";
    shared["SD_MACHINE"] = "x86_64";
    shared["SD_USER_ID"] = "";
    shared["SD_USER_TOKEN"] = "";
    shared["SD_REAL_NOW_BANCH_UUID"] = "";
  }
};

// regId falls back to the device UDID until UD_PUSH_ID is set. After setLogInInfo, userId and
// token follow the login while deviceUuid keeps the UDID.
TEST_F(ServiceHelpersTest, DeviceBody) {
  auto body = GlobalObject::apiCommonBodyDeviceInfo();
  EXPECT_EQ(body.size(), 9u);
  EXPECT_EQ(body["regId"], "AAAA-UDID");  // no push token yet
  EXPECT_EQ(body["deviceUuid"], "AAAA-UDID");
  EXPECT_EQ(body["userId"], "");
  EXPECT_EQ(body["token"], "");
  EXPECT_EQ(body["appLang"], "61");
  EXPECT_EQ(body["osType"], "I");
  EXPECT_EQ(body["modelName"], "x86_64");
  EXPECT_EQ(body["packageName"], "com.corvatrade");
  for (auto& [key, value] : body.items()) EXPECT_TRUE(value.is_string()) << key;

  services.userDefaults->setObject("ab12", "UD_PUSH_ID");
  GlobalObject::sharedInstance()->setLogInInfo("kim", "tok", false);
  body = GlobalObject::apiCommonBodyDeviceInfo();
  EXPECT_EQ(body["regId"], "ab12");
  EXPECT_EQ(body["deviceUuid"], "AAAA-UDID");
  EXPECT_EQ(body["userId"], "kim");
  EXPECT_EQ(body["token"], "tok");
}

// Listed codes map to their Korean messages; any other code, including 0 and negatives, reads as
// success.
TEST_F(ServiceHelpersTest, CodeTable) {
  const std::pair<long, const char*> rows[] = {
      {100, "인증키발급 실패"},
      {101, "인증 실패"},
      {102, "인증 유효기간 초과"},
      {200, "필수값이 없음"},
      {201, "JSON 형식이 아님"},
      {202, "데이터 타입이 다름"},
      {300, "입력실패"},
      {301, "수정실패"},
      {302, "삭제실패"},
      {303, "데이터 없음"},
      {304, "이미 데이터 존재"},
      {310, "내부 오류 발생"},
      {311, "NOT FOUND"},
      {0, "성공"},
      {203, "성공"},
      {305, "성공"},
      {312, "성공"},
      {-1, "성공"},
  };
  for (const auto& [code, message] : rows)
    EXPECT_EQ(GlobalObject::getCodeStr(code), message) << code;
}

struct StatusReachability : Reachability {
  int status = 0;
  int currentStatus() const override { return status; }
};

// Status 0 means no network, 1 network over Wi-Fi, and 2 network without Wi-Fi; getNetworkState
// returns the status unchanged.
TEST_F(ServiceHelpersTest, NetworkQuestions) {
  // Static, so the pointer left in services stays valid after the test returns.
  static StatusReachability r;
  services.reachability = &r;
  const struct {
    int status;
    bool network, wifi;
  } rows[] = {{0, false, false}, {1, true, true}, {2, true, false}};
  for (const auto& row : rows) {
    r.status = row.status;
    EXPECT_EQ(GlobalObject::getNetworkState(), row.status);
    EXPECT_EQ(GlobalObject::checkNetworkEnable(), row.network);
    EXPECT_EQ(GlobalObject::checkWifiEnable(), row.wifi);
  }
}

}  // namespace
}  // namespace corva

namespace corva {
namespace {

// The service client runs on a worker while the main thread changes the login and the push
// identifier: each request's device body is one consistent picture of the main thread's state
// (run under ThreadSanitizer by scripts/sanitize).
TEST_F(ServiceHelpersTest, ServiceClientOnAWorkerThreadWhileMainThreadWritesSettings) {
  test::TempDir dir;
  services.paths.dataDir = dir.path();
  std::filesystem::create_directories(services.paths.documents());
  // The test expects a file named after this flag value, with .txt added, to appear in the
  // documents folder after the calls.
  services.userDefaults->setObject("20261213101010", "UD_LOG_FLAG");
  StatusReachability online;
  online.status = 1;
  services.reachability = &online;
  test::FakeHttp http(queue);
  http.answer("/osd/bms_api/certification", test::reply(200, R"({"rCode":"0000"})"));
  services.http = &http;

  constexpr int kCalls = 25;
  std::atomic<bool> finished{false};
  std::vector<nlohmann::json> answers;
  // Each call waits for the main thread to build its body on the queue, so the loop below keeps
  // serving the queue until the worker finishes.
  std::thread worker([&] {
    for (int i = 0; i < kCalls; ++i) answers.push_back(GlobalObject::apiCertification());
    finished = true;
  });
  // The main thread: writes, then serves its queue (where the bodies are built), until done.
  for (int n = 0; !finished; ++n) {
    // Push id and login are written with the same n; a body whose regId and userId suffixes differ
    // would show a mixed read.
    services.userDefaults->setObject("push-" + std::to_string(n), "UD_PUSH_ID");
    GlobalObject::sharedInstance()->setLogInInfo("user-" + std::to_string(n), "tok", false);
    queue.runUntilIdle();
    std::this_thread::yield();
  }
  worker.join();

  ASSERT_EQ(answers.size(), static_cast<size_t>(kCalls));
  for (const auto& answer : answers) EXPECT_EQ(answer.value("rCode", ""), "0000");
  auto requests = http.requests();
  ASSERT_EQ(requests.size(), static_cast<size_t>(kCalls));
  for (const auto& record : requests) {
    EXPECT_NE(record.thread, std::this_thread::get_id()) << "sent from the worker";
    auto info = nlohmann::json::parse(record.request.body)["deviceInfo"];
    std::string push = info.value("regId", "");
    std::string user = info.value("userId", "");
    ASSERT_EQ(push.rfind("push-", 0), 0u) << push;
    EXPECT_EQ(user, "user-" + push.substr(5)) << "login and push id from the same moment";
  }
  EXPECT_TRUE(std::filesystem::exists(services.paths.documents() + "/20261213101010.txt"));
}

// At quit a worker that waits for the main thread gives up instead of holding the quit.
TEST_F(ServiceHelpersTest, WorkerThreadGivesUpWhenTheAppStopsServiceCalls) {
  StatusReachability online;
  online.status = 1;
  services.reachability = &online;
  test::FakeHttp http(queue);
  services.http = &http;
  nlohmann::json answer;
  // stopServiceCalls ends the worker's wait for the main queue, so apiCertification returns rCode
  // 99999 without sending; resumeServiceCalls then restores the state for later tests.
  std::thread worker([&] { answer = GlobalObject::apiCertification(); });
  GlobalObject::stopServiceCalls();  // the main queue is never served again
  worker.join();
  GlobalObject::resumeServiceCalls();
  EXPECT_EQ(answer.value("rCode", ""), "99999");
  EXPECT_TRUE(http.requests().empty()) << "nothing sent";
}

}  // namespace
}  // namespace corva
