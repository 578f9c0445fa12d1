#include "app/globalObject.h"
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

TEST_F(ServiceHelpersTest, NetworkQuestions) {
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
