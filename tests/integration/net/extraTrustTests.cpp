// The app's extra certificate authority: what it accepts, and what it tells the web engine to
// accept in turn. A certificate is only ever reported for a host it was verified for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "desktop/net/extraTrust.h"
#include "desktop/net/soupHttpClient.h"
#include "simProcess.h"
#include "support/spinMainContext.h"

namespace corva {
namespace {

using test::SimProcess;
using test::spinUntil;

GRef<GTlsCertificate> loadCertificate(const std::filesystem::path& pem) {
  return GRef<GTlsCertificate>::adopt(g_tls_certificate_new_from_file(pem.c_str(), nullptr));
}

struct Reported {
  std::vector<std::pair<std::string, GRef<GTlsCertificate>>> entries;
  void listenTo(ExtraTrust& trust) {
    trust.setListener([this](const std::string& host, GTlsCertificate* certificate) {
      entries.emplace_back(host, GRef<GTlsCertificate>(certificate));
    });
  }
};

class ExtraTrustTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim.started()) << sim.output(); }
  SimProcess sim;
};

TEST_F(ExtraTrustTest, AcceptsOnlyTheHostsTheAuthoritySignedFor) {
  SimProcess stranger;  // another simulator: another authority
  ASSERT_TRUE(stranger.started()) << stranger.output();
  auto server = loadCertificate(sim.certDir() / "server.pem");
  ASSERT_TRUE(server.get());
  ExtraTrust ours(sim.caFile().string());
  ExtraTrust theirs(stranger.caFile().string());
  ExtraTrust none("");
  ExtraTrust unreadable("/nonexistent/ca.pem");
  EXPECT_TRUE(ours.loaded());
  EXPECT_FALSE(none.loaded());
  EXPECT_FALSE(unreadable.loaded());

  const struct {
    const ExtraTrust& trust;
    const char* host;
    bool accepted;
  } cases[] = {
      {ours, "127.0.0.1", true},        {ours, "localhost", true},
      {ours, "127.0.0.2", true},        {ours, "127.0.0.3", false},
      {ours, "store.example", false},   {ours, "", false},
      {theirs, "127.0.0.1", false},     {none, "127.0.0.1", false},
      {unreadable, "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.trust.accepts(server.get(), c.host, 443), c.accepted) << c.host;
  }
  EXPECT_FALSE(ours.accepts(nullptr, "127.0.0.1", 443));
}

// `--trust-cert ca.pem` means the working directory's file (GIO itself takes absolute paths
// only, and warns and trusts nothing otherwise).
TEST_F(ExtraTrustTest, ARelativePathIsTheWorkingDirectorys) {
  auto server = loadCertificate(sim.certDir() / "server.pem");
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(sim.certDir());
  ExtraTrust relative("ca.pem");
  std::filesystem::current_path(before);
  EXPECT_TRUE(relative.loaded());
  EXPECT_TRUE(relative.accepts(server.get(), "127.0.0.1", 443));
}

TEST_F(ExtraTrustTest, ReportsAcceptedCertificatesLaterAndOnlyForTheirHost) {
  auto server = loadCertificate(sim.certDir() / "server.pem");
  ExtraTrust trust(sim.caFile().string());
  Reported reported;
  reported.listenTo(trust);
  ASSERT_FALSE(trust.accepts(server.get(), "127.0.0.3", 443));
  ASSERT_TRUE(trust.accepts(server.get(), "127.0.0.1", 443));
  EXPECT_TRUE(reported.entries.empty()) << "reported inside the caller's handshake";
  ASSERT_TRUE(spinUntil([&] { return !reported.entries.empty(); }));
  // Let anything else queued arrive too.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  ASSERT_EQ(reported.entries.size(), 1u);
  EXPECT_EQ(reported.entries[0].first, "127.0.0.1");
  EXPECT_TRUE(g_tls_certificate_is_same(reported.entries[0].second.get(), server.get()));

  // Accepted again: recorded and reported once; the record is what a later session allows.
  ASSERT_TRUE(trust.accepts(server.get(), "127.0.0.1", 443));
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(reported.entries.size(), 1u);
  std::vector<std::string> recorded;
  trust.forEachAccepted(
      [&](const std::string& host, GTlsCertificate*) { recorded.push_back(host); });
  EXPECT_EQ(recorded, std::vector<std::string>{"127.0.0.1"});
}

// A peer whose certificate does not name the host it was reached at is refused by the
// client and never reported; the same certificate at a host it names is (the control).
TEST_F(ExtraTrustTest, TheClientReportsWhatItAcceptedAndNothingItRefused) {
  SimProcess elsewhere({"--host", "127.0.0.3"}, sim.certDir());
  ASSERT_TRUE(elsewhere.started()) << elsewhere.output();
  auto trust = std::make_shared<ExtraTrust>(sim.caFile().string());
  Reported reported;
  reported.listenTo(*trust);
  SoupHttpClient client(trust);

  auto get = [&](const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.timeout = std::chrono::seconds(10);
    return client.sendBlocking(request);
  };
  HttpResponse refused = get(elsewhere.storeUrl() + "/");
  EXPECT_EQ(refused.status, 0);
  EXPECT_TRUE(refused.error);
  HttpResponse accepted = get(sim.storeUrl() + "/");
  EXPECT_FALSE(accepted.error) << accepted.error.value_or("");
  ASSERT_TRUE(spinUntil([&] { return !reported.entries.empty(); }));
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  ASSERT_EQ(reported.entries.size(), 1u);
  EXPECT_EQ(reported.entries[0].first, "127.0.0.1");
}

}  // namespace
}  // namespace corva
