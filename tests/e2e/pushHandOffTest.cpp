// A push's link is the app's own load: when it names a page for the outside browser, 확인 hands
// it to the desktop, though no click in the page started it.
#include "pushAppFixture.h"

namespace corva {
namespace {

using test::json;
using namespace std::chrono_literals;

class PushHandOffTest : public test::PushAppTest {};

TEST_F(PushHandOffTest, APushLinkForTheOutsideBrowserIsHandedOn) {
  ASSERT_NO_FATAL_FAILURE(startReceiving());
  json answer = control("POST", "/__sim/push",
                        {{"device", device()["deviceId"]},
                         {"title", "기획전"},
                         {"text", "PC에서 보기"},
                         {"link", "/estore/kr/ko/event?outbrws=Y"}});
  ASSERT_EQ(answer["delivered"], 1) << answer.dump();
  json s = app->waitFor([](const json& s) { return !s["alerts"].empty(); }, 10s);
  ASSERT_EQ(s["alerts"].size(), 1u);
  ASSERT_TRUE(tap("확인"));
  s = app->waitFor([](const json& s) { return !s["opened"].empty(); });
  ASSERT_EQ(s["opened"].size(), 1u);
  EXPECT_EQ(s["opened"][0]["url"],
            sim.storeUrl() + "/estore/kr/ko/event?outbrws=Y&isAppConnect=Y");
  EXPECT_EQ(app->log().find("no user's gesture started it"), std::string::npos);
}

}  // namespace
}  // namespace corva
