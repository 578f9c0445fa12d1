// The system's authorities looked up by issuer in a hashed certificate directory: a chain is
// trusted only through an authority of the directory that really signed it, for the peer's
// name; a file that merely carries the issuer's name (or no certificate at all) trusts nothing.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "desktop/net/soupHttpClient.h"
#include "desktop/net/systemTrust.h"
#include "simProcess.h"

namespace corva {
namespace {

namespace fs = std::filesystem;
using test::SimProcess;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The name the hashed directory files `pem`'s first certificate under (OpenSSL's subject hash).
std::string hashedName(const fs::path& pem, int index) {
  FILE* file = std::fopen(pem.c_str(), "r");
  if (!file) return "";
  X509* x = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (!x) return "";
  char name[32];
  std::snprintf(name, sizeof name, "%08lx.%d", X509_subject_name_hash(x), index);
  X509_free(x);
  return name;
}

// A hashed certificate directory of its own, as update-ca-certificates leaves one.
class HashedDirectory {
 public:
  HashedDirectory() {
    char pattern[] = "/tmp/corva-trust-XXXXXX";
    m_path = mkdtemp(pattern);
  }
  ~HashedDirectory() { fs::remove_all(m_path); }
  // Files the authority of `pem` under its subject's hash, as entry `index`.
  void add(const fs::path& pem, int index = 0) {
    fs::copy_file(pem, m_path / hashedName(pem, index));
  }
  // Puts `text` where the authority of `pem` would be filed.
  void addText(const fs::path& pem, const std::string& text, int index) {
    std::ofstream(m_path / hashedName(pem, index)) << text;
  }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

GRef<GTlsCertificate> chainOf(const fs::path& pem) {
  return GRef<GTlsCertificate>::adopt(g_tls_certificate_new_from_file(pem.c_str(), nullptr));
}

// The server certificate alone (server.pem holds it, then its authority).
GRef<GTlsCertificate> leafOf(const fs::path& pem) {
  const std::string text = readFile(pem);
  const std::string end = "-----END CERTIFICATE-----";
  const std::string first = text.substr(0, text.find(end) + end.size()) + "\n";
  return GRef<GTlsCertificate>::adopt(g_tls_certificate_new_from_pem(first.c_str(), -1, nullptr));
}

GTlsCertificateFlags verify(GTlsDatabase* database, GTlsCertificate* chain, const char* host) {
  auto identity = GRef<GSocketConnectable>::adopt(g_network_address_new(host, 443));
  return g_tls_database_verify_chain(database, chain, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                     identity.get(), nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr,
                                     nullptr);
}

class SystemTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ours.started()) << ours.output();
    ASSERT_TRUE(impostor.started()) << impostor.output();
    // The attack below needs an authority that carries our authority's very name.
    ASSERT_EQ(hashedName(ours.caFile(), 0), hashedName(impostor.caFile(), 0));
    ASSERT_NE(readFile(ours.caFile()), readFile(impostor.caFile()));
  }
  fs::path serverPem(const SimProcess& sim) const { return sim.certDir() / "server.pem"; }

  SimProcess ours;
  SimProcess impostor;  // another authority under the same name, with a key of its own
};

TEST_F(SystemTrustTest, TrustsAChainOnlyThroughTheAuthorityThatSignedIt) {
  HashedDirectory withOurs;
  withOurs.add(ours.caFile());
  HashedDirectory empty;
  HashedDirectory unreadable;  // our authority's entry holds no certificate
  unreadable.addText(ours.caFile(), "not a certificate\n", 0);
  HashedDirectory secondEntry;  // a broken first entry under the hash, ours second
  secondEntry.addText(ours.caFile(), "-----BEGIN CERTIFICATE-----\nAAAA\n", 0);
  secondEntry.add(ours.caFile(), 1);
  HashedDirectory both;  // the impostor's authority first, ours after it
  both.add(impostor.caFile(), 0);
  both.add(ours.caFile(), 1);

  const struct {
    const char* what;
    const HashedDirectory& directory;
    GRef<GTlsCertificate> chain;
    const char* host;
    bool trusted;
  } cases[] = {
      {"our chain, our authority", withOurs, chainOf(serverPem(ours)), "127.0.0.1", true},
      {"our server alone: its issuer is looked up", withOurs, leafOf(serverPem(ours)),
       "127.0.0.1", true},
      {"a chain under our authority's name, signed by another key", withOurs,
       chainOf(serverPem(impostor)), "127.0.0.1", false},
      {"the impostor's server alone", withOurs, leafOf(serverPem(impostor)), "127.0.0.1", false},
      {"our chain, for a name it was not issued for", withOurs, chainOf(serverPem(ours)),
       "store.example", false},
      {"no authority at all", empty, chainOf(serverPem(ours)), "127.0.0.1", false},
      {"an entry without a certificate", unreadable, chainOf(serverPem(ours)), "127.0.0.1",
       false},
      {"a broken entry, then ours", secondEntry, chainOf(serverPem(ours)), "127.0.0.1", true},
      {"the impostor's authority filed first, ours after", both, chainOf(serverPem(ours)),
       "127.0.0.1", true},
      {"the impostor's chain where both are filed", both, chainOf(serverPem(impostor)),
       "127.0.0.1", true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.chain.get()) << c.what;
    GRef<GTlsDatabase> database = newSystemTrustDatabase(c.directory.path().string());
    const GTlsCertificateFlags flags = verify(database.get(), c.chain.get(), c.host);
    EXPECT_EQ(flags == 0, c.trusted) << c.what << " (flags " << flags << ")";
    if (!c.trusted) {
      EXPECT_NE(flags & G_TLS_CERTIFICATE_UNKNOWN_CA, 0) << c.what;
    }
  }
  // The wrong name is also said as such.
  GRef<GTlsDatabase> database = newSystemTrustDatabase(withOurs.path().string());
  EXPECT_NE(verify(database.get(), chainOf(serverPem(ours)).get(), "store.example") &
                G_TLS_CERTIFICATE_BAD_IDENTITY,
            0);
}

// An entry that did not load is read again at the next look-up: a moment's fault (a file
// caught half-written, something in its place) does not distrust its authority for the run.
TEST_F(SystemTrustTest, AnEntryThatDidNotLoadIsReadAgainAtTheNextLookUp) {
  const GRef<GTlsCertificate> ourChain = chainOf(serverPem(ours));
  const GRef<GTlsCertificate> impostorChain = chainOf(serverPem(impostor));
  const struct {
    const char* what;
    std::function<void(const fs::path&)> spoil;
  } faults[] = {
      {"empty, as while it is written", [](const fs::path& p) { std::ofstream{p}; }},
      {"text without a certificate",
       [](const fs::path& p) { std::ofstream(p) << "not a certificate\n"; }},
      {"a certificate cut off",
       [](const fs::path& p) { std::ofstream(p) << "-----BEGIN CERTIFICATE-----\nMIIB\n"; }},
      {"a folder in its place", [](const fs::path& p) { fs::create_directory(p); }},
  };
  for (const auto& fault : faults) {
    HashedDirectory directory;
    const fs::path entry = directory.path() / hashedName(ours.caFile(), 0);
    fault.spoil(entry);
    GRef<GTlsDatabase> database = newSystemTrustDatabase(directory.path().string());
    for (int lookUp = 0; lookUp < 2; ++lookUp) {
      EXPECT_NE(verify(database.get(), ourChain.get(), "127.0.0.1") & G_TLS_CERTIFICATE_UNKNOWN_CA,
                0)
          << fault.what << ", look-up " << lookUp;
    }
    fs::remove_all(entry);
    fs::copy_file(ours.caFile(), entry);
    EXPECT_EQ(verify(database.get(), ourChain.get(), "127.0.0.1"), 0) << fault.what;
  }

  // Control: an entry that loaded is kept, not read again. The impostor's authority put in
  // its place (the same name) changes nothing for this database...
  HashedDirectory directory;
  directory.add(ours.caFile());
  GRef<GTlsDatabase> database = newSystemTrustDatabase(directory.path().string());
  ASSERT_EQ(verify(database.get(), ourChain.get(), "127.0.0.1"), 0);
  const fs::path entry = directory.path() / hashedName(ours.caFile(), 0);
  fs::remove(entry);
  fs::copy_file(impostor.caFile(), entry);
  EXPECT_EQ(verify(database.get(), ourChain.get(), "127.0.0.1"), 0);
  EXPECT_NE(verify(database.get(), impostorChain.get(), "127.0.0.1"), 0);
  // ...while a database that reads the entry now trusts the impostor and not us.
  GRef<GTlsDatabase> fresh = newSystemTrustDatabase(directory.path().string());
  EXPECT_NE(verify(fresh.get(), ourChain.get(), "127.0.0.1"), 0);
  EXPECT_EQ(verify(fresh.get(), impostorChain.get(), "127.0.0.1"), 0);
}

TEST_F(SystemTrustTest, TheHttpClientVerifiesItsPeersAgainstIt) {
  HashedDirectory withOurs;
  withOurs.add(ours.caFile());
  HashedDirectory withImpostors;
  withImpostors.add(impostor.caFile());
  GRef<GTlsDatabase> trusting = newSystemTrustDatabase(withOurs.path().string());
  GRef<GTlsDatabase> fooled = newSystemTrustDatabase(withImpostors.path().string());

  HttpRequest request;
  request.url = ours.storeUrl() + "/estore/kr/ko?uiel=Mobile";
  request.timeout = std::chrono::milliseconds(20000);
  // No extra authority: only the database decides. The refusal comes first: GIO resumes a TLS
  // session it already verified for the same server, whichever database asks.
  SoupHttpClient refused(nullptr, fooled.get());
  HttpResponse answer = refused.sendBlocking(request);
  EXPECT_TRUE(answer.error);
  EXPECT_EQ(answer.status, 0);

  SoupHttpClient accepted(nullptr, trusting.get());
  answer = accepted.sendBlocking(request);
  EXPECT_FALSE(answer.error) << *answer.error;
  EXPECT_EQ(answer.status, 200);
}

TEST(SystemTrust, IsGiosDefaultOnceAsked) {
  GTlsDatabase* database = systemTrustDatabase();
  ASSERT_TRUE(database);
  auto fallback = GRef<GTlsDatabase>::adopt(
      g_tls_backend_get_default_database(g_tls_backend_get_default()));
  EXPECT_EQ(fallback.get(), database);
}

}  // namespace
}  // namespace corva
