// Retries on a virtual clock: the growing, capped and jittered pauses, and the push client's
// certification sent again until the service takes it.
#include <gtest/gtest.h>

#include "push/pushClient.h"
#include "push/retryBackoff.h"
#include "support/fakeHttp.h"
#include "support/fakes.h"

namespace corva {
namespace {

using namespace std::chrono_literals;
using test::reply;

TEST(RetryBackoffTest, PausesGrowDoubleUpToTheCapAndJitterWithinTheUpperHalf) {
  // The random draw picks where in [delay/2, delay] a pause falls.
  struct Case {
    double random;
    std::vector<long> pausesMs;
  } cases[] = {
      {0.0, {500, 1000, 2000, 4000, 4000, 4000}},      {0.5, {750, 1500, 3000, 6000, 6000, 6000}},
      {0.999999, {999, 1999, 3999, 7999, 7999, 7999}}, {1.0, {1000, 2000, 4000, 8000, 8000, 8000}},
      {7.0, {1000, 2000, 4000, 8000, 8000, 8000}},  // a bad draw stays in range
      {-1.0, {500, 1000, 2000, 4000, 4000, 4000}},
  };
  for (const auto& c : cases) {
    RetryBackoff backoff({1s, 8s}, [&] { return c.random; });
    std::vector<long> got;
    for (size_t i = 0; i < c.pausesMs.size(); ++i) got.push_back(backoff.next().count());
    EXPECT_EQ(got, c.pausesMs) << "random " << c.random;
    EXPECT_EQ(backoff.failures(), c.pausesMs.size());
  }
}

TEST(RetryBackoffTest, ASuccessStartsOverAndManyFailuresNeitherOverflowNorPassTheCap) {
  RetryBackoff backoff({1s, 60s}, [] { return 1.0; });
  for (int i = 0; i < 1000; ++i) {
    Duration pause = backoff.next();
    ASSERT_GT(pause, 0ms) << i;
    ASSERT_LE(pause, 60s) << i;
  }
  EXPECT_EQ(backoff.next(), 60s);
  backoff.reset();
  EXPECT_EQ(backoff.failures(), 0u);
  EXPECT_EQ(backoff.next(), 1s);
  // A policy without a sensible first pause still pauses.
  RetryBackoff degenerate({0s, 0s}, [] { return 0.0; });
  EXPECT_GT(degenerate.next(), 0ms);
}

TEST(RetryBackoffTest, TheOwnGeneratorSpreadsPausesOverTheUpperHalf) {
  RetryBackoff backoff({10s, 10s});
  Duration lowest = 10s, highest = 0s;
  for (int i = 0; i < 200; ++i) {
    Duration pause = backoff.next();
    ASSERT_GE(pause, 5s);
    ASSERT_LE(pause, 10s);
    lowest = std::min(lowest, pause);
    highest = std::max(highest, pause);
  }
  // 200 draws that all land in one tenth of the range are not jitter.
  EXPECT_GT(highest - lowest, 500ms);
}

const char* const kCertify = "/pms/api/certification";
const std::string kOkCertify = R"({"code":"000","msg":"success","deviceId":"D000007"})";

class Results : public PushClientDelegate {
 public:
  void pushTokenRegistered(const PushResult& result) override { results.push_back(result); }
  void pushMessageReceived(const PushMessage&, const nlohmann::json&, const std::string&) override {
  }
  std::vector<PushResult> results;
};

class CertificationRetryTest : public ::testing::Test {
 protected:
  CertificationRetryTest() {
    PushClient::Config config{"key", "https://pms.test/pms/", {2s, 16s}};
    client = std::make_unique<PushClient>(http, queue, file, config, [] { return "UDID-1"; });
    client->setDelegate(&results);
  }
  size_t sent() const { return http.paths().size(); }

  test::ManualQueue queue;
  test::FakeHttp http{queue};
  std::shared_ptr<test::MemorySettings> file = std::make_shared<test::MemorySettings>();
  Results results;
  std::unique_ptr<PushClient> client;
};

TEST_F(CertificationRetryTest, AFailedCertificationIsSentAgainWithGrowingPausesUntilItIsTaken) {
  // Each kind of failure leaves no device id; each is retried.
  const HttpResponse failures[] = {
      test::failure("Could not connect"),
      reply(503, "busy"),
      reply(200, R"({"code":"000","msg":"success"})"),  // no device id
      reply(200, R"({"code":"E999","msg":"down"})"),
  };
  client->registerToken({1, 2, 3});
  queue.runUntilIdle();
  ASSERT_EQ(sent(), 1u);
  // Pauses are at most 2, 4, 8, 16 s (and at least half of that).
  const Duration longest[] = {2s, 4s, 8s, 16s};
  for (size_t i = 0; i < std::size(failures); ++i) {
    ASSERT_TRUE(http.respond(kCertify, failures[i])) << i;
    queue.runUntilIdle();
    EXPECT_FALSE(client->isReady()) << i;
    queue.advance(longest[i] / 2 - 1ms);
    EXPECT_EQ(sent(), i + 1) << "not before half the pause, failure " << i;
    queue.advance(longest[i] / 2 + 1ms);
    ASSERT_EQ(sent(), i + 2) << "sent again, failure " << i;
  }
  EXPECT_EQ(results.results.size(), std::size(failures)) << "each failure is reported";
  for (const auto& r : http.requests()) {
    EXPECT_EQ(nlohmann::json::parse(r.request.body)["pushToken"], "010203");
  }
  ASSERT_TRUE(http.respond(kCertify, reply(200, kOkCertify)));
  queue.runUntilIdle();
  EXPECT_TRUE(client->isReady());
  ASSERT_FALSE(results.results.empty());
  EXPECT_TRUE(results.results.back().success);
  queue.advance(10min);
  EXPECT_EQ(sent(), std::size(failures) + 1) << "nothing after the success";
}

TEST_F(CertificationRetryTest,
       ANewTokenReplacesTheWaitingRetryAndTheBackoffStartsOverAfterSuccess) {
  http.answer(kCertify, reply(503, "busy"));
  client->certify();
  queue.runUntilIdle();
  queue.advance(2s);
  queue.advance(4s);
  ASSERT_EQ(sent(), 3u);
  // The token arrives while a retry waits: one certification with it, the old retry is gone.
  http.answer(kCertify, reply(200, kOkCertify));
  client->registerToken({9});
  queue.runUntilIdle();
  ASSERT_EQ(sent(), 4u);
  EXPECT_TRUE(client->isReady());
  queue.advance(20s);
  EXPECT_EQ(sent(), 4u);
  // After that success, a later failure waits the first pause again, not the grown one.
  http.answer(kCertify, reply(503, "busy"));
  client->registerToken({10});
  queue.runUntilIdle();
  ASSERT_EQ(sent(), 5u);
  queue.advance(2s);
  EXPECT_EQ(sent(), 6u);
}

TEST_F(CertificationRetryTest, AClientThatGoesAwayLeavesNoRetryBehind) {
  http.answer(kCertify, reply(503, "busy"));
  client->certify();
  queue.runUntilIdle();
  ASSERT_EQ(queue.pending(), 1u) << "the retry waits";
  client.reset();
  EXPECT_EQ(queue.pending(), 0u);
  queue.advance(1min);
  EXPECT_EQ(sent(), 1u);
}

}  // namespace
}  // namespace corva
