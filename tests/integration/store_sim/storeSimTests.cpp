// The real simulator binary over real loopback sockets.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "simProcess.h"

namespace corva::test {
namespace {

using nlohmann::json;

// Same as SimProcess::storeClient, but `host` can replace the printed host, so the certificate can
// be tried under other names.
std::unique_ptr<httplib::SSLClient> trustingClient(const SimProcess& sim,
                                                   const std::string& host = {}) {
  auto client =
      std::make_unique<httplib::SSLClient>(host.empty() ? sim.host() : host, sim.storePort());
  client->set_ca_cert_path(sim.caFile().c_str());
  client->enable_server_certificate_verification(true);
  return client;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Keeps only the permission bits, so 0600 means read and write for the owner alone.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// One simulator per test, as in the store API tests.
class StoreSim : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim.started()) << "output: " << sim.output(); }
  SimProcess sim;
};

// --- start-up, addresses, certificates -------------------------------------------------

TEST_F(StoreSim, PrintsTheHttpsUrlThenTheBeaconUrl) {
  // regex_match must cover the whole string: the store URL has no path, and the beacon URL ends in
  // /osd/bms_api/.
  EXPECT_TRUE(std::regex_match(sim.storeUrl(), std::regex(R"(https://127\.0\.0\.1:[0-9]+)")))
      << sim.storeUrl();
  EXPECT_TRUE(
      std::regex_match(sim.beaconUrl(), std::regex(R"(http://127\.0\.0\.1:[0-9]+/osd/bms_api/)")))
      << sim.beaconUrl();
  EXPECT_GT(sim.storePort(), 0);
  EXPECT_GT(sim.beaconPort(), 0);
  // Both ports come from --port 0 and must be real and distinct.
  EXPECT_NE(sim.storePort(), sim.beaconPort());
}

TEST_F(StoreSim, TlsVerifiesAgainstItsCaForEveryNameInTheCertificate) {
  // Both names must pass verification against the simulator's CA, and the control path answers on
  // the HTTPS port too.
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    auto client = trustingClient(sim, host);
    auto result = client->Get("/__sim/requests");
    ASSERT_TRUE(result) << host << ": " << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200);
  }
}

TEST_F(StoreSim, TlsFailsForAClientThatDoesNotTrustItsCa) {
  // A second simulator has its own CA; trusting that one must make the handshake with `sim` fail
  // with a verification error, not another transport error.
  SimProcess other;
  ASSERT_TRUE(other.started());
  httplib::SSLClient client(sim.host(), sim.storePort());
  client.set_ca_cert_path(other.caFile().c_str());
  client.enable_server_certificate_verification(true);
  auto result = client.Get("/__sim/requests");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), httplib::Error::SSLServerVerification);
}

TEST_F(StoreSim, KeyFilesArePrivate) {
  EXPECT_EQ(modeOf(sim.certDir() / "ca-key.pem"), 0600u);
  EXPECT_EQ(modeOf(sim.certDir() / "server-key.pem"), 0600u);
}

TEST(StoreSimRestart, KeepsItsCaSoATrustingClientStillConnects) {
  // The folder is passed in, so SimProcess does not own it and the test removes it. The inner
  // blocks make sure the first simulator is stopped before the second starts in the same folder.
  std::filesystem::path dir = makeTempDir("store-sim-restart");
  std::string firstCa;
  {
    SimProcess first({}, dir);
    ASSERT_TRUE(first.started());
    firstCa = readFile(first.caFile());
  }
  // The trusted copy sits outside the folder, so the client's trust comes from the first run and
  // not from files the second run may rewrite.
  std::filesystem::path trusted = dir.string() + "-trusted.pem";
  std::ofstream(trusted) << firstCa;
  {
    SimProcess second({}, dir);
    ASSERT_TRUE(second.started());
    EXPECT_EQ(readFile(second.caFile()), firstCa);
    httplib::SSLClient client(second.host(), second.storePort());
    client.set_ca_cert_path(trusted.c_str());
    client.enable_server_certificate_verification(true);
    auto result = client.Get("/__sim/scenario");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200);
  }
  std::filesystem::remove_all(dir);
  std::filesystem::remove(trusted);
}

TEST(StoreSimRestart, ReplacesACaWhoseKeyIsDamaged) {
  std::filesystem::path dir = makeTempDir("store-sim-badca");
  std::string firstCa;
  {
    SimProcess first({}, dir);
    ASSERT_TRUE(first.started());
    firstCa = readFile(first.caFile());
  }
  // A damaged key must make the next start create a new CA (a different ca.pem) instead of
  // failing; trustingClient then reads that new file.
  std::ofstream(dir / "ca-key.pem") << "not a key\n";
  {
    SimProcess second({}, dir);
    ASSERT_TRUE(second.started()) << second.output();
    EXPECT_NE(readFile(second.caFile()), firstCa);
    auto result = trustingClient(second)->Get("/__sim/scenario");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
  }
  std::filesystem::remove_all(dir);
}

TEST(StoreSimStart, ListensOnAnotherLoopbackAddress) {
  // Other loopback addresses are accepted, and host() reads the address back from the printed URL.
  SimProcess sim({"--host", "127.0.0.2"});
  ASSERT_TRUE(sim.started()) << sim.output();
  EXPECT_EQ(sim.host(), "127.0.0.2");
  auto result = trustingClient(sim)->Get("/__sim/requests");
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 200);
}

TEST(StoreSimStart, RefusesAddressesOtherThanLoopback) {
  // Each non-loopback address, a host name, and empty text must prevent the URL lines and end the
  // process with a non-zero exit. WIFEXITED rules out death by signal. After waitForExit reaps it,
  // the destructor's stop() does nothing.
  for (const char* host : {"0.0.0.0", "192.168.1.10", "::", "example.com", ""}) {
    SimProcess sim({"--host", host});
    EXPECT_FALSE(sim.started()) << host;
    int status = sim.waitForExit(10);
    ASSERT_TRUE(WIFEXITED(status)) << host;
    EXPECT_NE(WEXITSTATUS(status), 0) << host;
  }
}

TEST(StoreSimStart, StopsOnSigtermEvenWithADelayedRequestPending) {
  SimProcess sim;
  ASSERT_TRUE(sim.started());
  // The 60-second delay outlasts the 10-second grace period in stop(), so the test passes only if
  // SIGTERM cuts the held request short. The client's 120-second read timeout keeps the client
  // from giving up first.
  sim.setFault({{"path", "/slow"}, {"delayMs", 60000}});
  std::thread waiting([&sim] {
    httplib::Client client(sim.beaconBase());
    client.set_read_timeout(120, 0);
    client.Get("/slow");
  });
  // Give the request time to reach the delay, then stop.
  for (int i = 0; i < 100 && sim.journal().empty(); ++i) {
    // Waits up to 100 x 20 ms for the journal to show the delayed request; control requests are
    // not journaled, so polling does not fill it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto begin = std::chrono::steady_clock::now();
  int status = sim.stop();
  waiting.join();
  // Exit status 0 after stop() means the simulator ended on SIGTERM by itself; a SIGKILL would
  // also have recorded a failure in stop().
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
}

// --- journal ---------------------------------------------------------------------------

TEST_F(StoreSim, JournalsEveryRequestOfBothServersOldestFirst) {
  auto store = trustingClient(sim);
  // The journal stores header names in lowercase, splits the Cookie header into an object, and has
  // no remote_addr entry. The scheme tells the HTTPS store server apart from the plain beacon
  // server.
  auto first = store->Get("/estore/kr/ko?uiel=Mobile&isAppConnect=Y",
                          {{"Cookie", "appVersion=1.0; isApp=Y"}, {"X-Corva-Test", "one"}});
  ASSERT_TRUE(first);
  httplib::Client beacon(sim.beaconBase());
  // The body is JSON under a form content type; the journal must keep it exactly as sent.
  ASSERT_TRUE(beacon.Post("/osd/bms_api/getCart", "{\"companyGroup\": \"corva\"}",
                          "application/x-www-form-urlencoded"));
  ASSERT_TRUE(beacon.Get("/__sim/faults"));  // control requests stay out of the journal

  json entries = sim.journal();
  ASSERT_EQ(entries.size(), 2u) << entries.dump(2);
  const json& get = entries[0];
  EXPECT_EQ(get["method"], "GET");
  EXPECT_EQ(get["path"], "/estore/kr/ko");
  EXPECT_EQ(get["query"], "uiel=Mobile&isAppConnect=Y");
  EXPECT_EQ(get["headers"]["x-corva-test"], "one");
  EXPECT_EQ(get["cookies"], json({{"appVersion", "1.0"}, {"isApp", "Y"}}));
  EXPECT_EQ(get["body"], "");
  EXPECT_EQ(get["scheme"], "https");
  EXPECT_FALSE(get["headers"].contains("remote_addr"));

  const json& post = entries[1];
  EXPECT_EQ(post["method"], "POST");
  EXPECT_EQ(post["path"], "/osd/bms_api/getCart");
  EXPECT_EQ(post["query"], "");
  EXPECT_EQ(post["headers"]["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(post["cookies"], json::object());
  EXPECT_EQ(post["body"], "{\"companyGroup\": \"corva\"}");
  EXPECT_EQ(post["scheme"], "http");

  sim.clearJournal();
  EXPECT_EQ(sim.journal(), json::array());
}

TEST_F(StoreSim, JournalKeepsABinaryBodyReadable) {
  httplib::Client beacon(sim.beaconBase());
  // The length 4 is given explicitly because the bytes contain a zero that would end a plain C
  // string. The body is not valid text, yet the journal entry must still be a JSON string.
  ASSERT_TRUE(beacon.Post("/upload", std::string("\xff\xfe\x00z", 4), "application/octet-stream"));
  json entries = sim.journal();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0]["body"].is_string());
}

// --- faults ----------------------------------------------------------------------------

struct AnswerFaultCase {
  const char* name;
  json fault;
  int status;
  std::string body;
};

TEST_F(StoreSim, AnswerFaultsReplaceTheAnswerOnBothServers) {
  // Each row sets a fault on the same path, and the row's expectation must hold, so the newest
  // fault for that path is the one applied. A status-only fault gives an empty body, and a
  // body-only fault keeps status 200.
  const AnswerFaultCase cases[] = {
      {"status", {{"status", 500}}, 500, ""},
      {"status and body", {{"status", 503}, {"body", "busy"}}, 503, "busy"},
      {"body alone", {{"body", "not json"}}, 200, "not json"},
      {"empty body", {{"body", ""}}, 200, ""},
  };
  for (const auto& row : cases) {
    json fault = row.fault;
    fault["path"] = "/osd/bms_api/getCart";
    sim.setFault(fault);
    httplib::Client beacon(sim.beaconBase());
    auto viaBeacon = beacon.Post("/osd/bms_api/getCart", "{}", "application/json");
    // The store port has no beacon routes (see BeaconServiceIsNotServedOnTheStorePort), yet it
    // must give the same faulted answer, so faults are applied before routing.
    auto viaStore = trustingClient(sim)->Post("/osd/bms_api/getCart", "{}", "application/json");
    for (const auto& result : {&viaBeacon, &viaStore}) {
      ASSERT_TRUE(*result) << row.name;
      EXPECT_EQ((*result)->status, row.status) << row.name;
      EXPECT_EQ((*result)->body, row.body) << row.name;
    }
  }
  // After clearing, the beacon route answers normally again with rCode "0000".
  sim.clearFaults();
  httplib::Client beacon(sim.beaconBase());
  auto healed = beacon.Post("/osd/bms_api/getCart", "{}", "application/json");
  ASSERT_TRUE(healed);
  EXPECT_EQ(json::parse(healed->body)["rCode"], "0000");
}

TEST_F(StoreSim, FaultAppliesToItsPathOnly) {
  // The fault is matched on the path alone: another name is unaffected, while the same path with a
  // query is still faulted.
  sim.setFault({{"path", "/osd/bms_api/getCart"}, {"status", 500}});
  httplib::Client beacon(sim.beaconBase());
  auto other = beacon.Post("/osd/bms_api/appInfo", "{}", "application/json");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);
  auto withQuery = beacon.Post("/osd/bms_api/getCart?x=1", "{}", "application/json");
  ASSERT_TRUE(withQuery);
  EXPECT_EQ(withQuery->status, 500);
}

TEST_F(StoreSim, FaultWithTimesWearsOff) {
  // times 1: the first request gets the fault, the next one the normal answer.
  sim.setFault({{"path", "/osd/bms_api/getCart"}, {"status", 500}, {"times", 1}});
  httplib::Client beacon(sim.beaconBase());
  auto first = beacon.Post("/osd/bms_api/getCart", "{}", "application/json");
  auto second = beacon.Post("/osd/bms_api/getCart", "{}", "application/json");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, 500);
  EXPECT_EQ(second->status, 200);
}

TEST_F(StoreSim, FaultHeadersAreAdded) {
  // The fault's headers reach the answer even on a path with no route of its own.
  sim.setFault({{"path", "/x"}, {"body", "ok"}, {"headers", {{"X-Sim", "yes"}}}});
  auto result = trustingClient(sim)->Get("/x");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->get_header_value("X-Sim"), "yes");
}

TEST_F(StoreSim, DelayFaultHoldsTheAnswerBack) {
  sim.setFault({{"path", "/osd/bms_api/getCart"}, {"delayMs", 1500}});
  httplib::Client impatient(sim.beaconBase());
  // A 300 ms read timeout (0 s, 300000 µs) against a 1500 ms delay must end in a read error. The
  // second client waits it out and must get the normal answer no sooner than the delay.
  impatient.set_read_timeout(0, 300 * 1000);
  auto timedOut = impatient.Post("/osd/bms_api/getCart", "{}", "application/json");
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error(), httplib::Error::Read);

  httplib::Client patient(sim.beaconBase());
  auto begin = std::chrono::steady_clock::now();
  auto late = patient.Post("/osd/bms_api/getCart", "{}", "application/json");
  ASSERT_TRUE(late);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1500));
  EXPECT_EQ(json::parse(late->body)["rCode"], "0000");  // then the route answers
}

TEST_F(StoreSim, DropFaultClosesTheConnectionWithoutAnAnswer) {
  // Both the plain and the TLS request must fail without any reply.
  sim.setFault({{"path", "/osd/bms_api/getCart"}, {"drop", true}});
  httplib::Client beacon(sim.beaconBase());
  auto plain = beacon.Post("/osd/bms_api/getCart", "{}", "application/json");
  EXPECT_FALSE(plain);
  auto tls = trustingClient(sim)->Post("/osd/bms_api/getCart", "{}", "application/json");
  // The two journal entries show that both dropped requests were recorded, and that the simulator
  // still answers.
  EXPECT_FALSE(tls);
  // The simulator itself is still there.
  EXPECT_EQ(sim.journal().size(), 2u);
}

TEST_F(StoreSim, RejectsMalformedFaults) {
  httplib::Client control(sim.beaconBase());
  // Rejected bodies: a missing path, a path without a leading slash, a status as text, an unknown
  // key, an array with a negative delay, and non-JSON text.
  for (const char* body :
       {R"({"status": 500})", R"({"path": "no-slash", "status": 500})",
        R"({"path": "/x", "status": "500"})", R"({"path": "/x", "dorp": true})",
        R"([{"path": "/ok", "status": 500}, {"path": "/x", "delayMs": -1}])", "not json"}) {
    auto result = control.Post("/__sim/faults", body, "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400) << body;
  }
  // The array was checked whole: its valid first member was not set either.
  auto list = control.Get("/__sim/faults");
  ASSERT_TRUE(list);
  EXPECT_EQ(json::parse(list->body), json::array());
}

// --- beacon service --------------------------------------------------------------------

TEST_F(StoreSim, BeaconServiceAnswersEachApiName) {
  // All ten names must answer with rCode "0000" and an object as data, here for a JSON envelope
  // sent under a form content type.
  httplib::Client beacon(sim.beaconBase());
  const std::string envelope = R"({"companyGroup": "corva", "deviceInfo": {"regId": "r"}})";
  for (const char* name :
       {"beaconMapping", "certification", "uuidList", "setAgreement", "getAgreement", "appInfo",
        "myPocketCount", "isMscProduct", "isMscCoupon", "getCart"}) {
    auto result = beacon.Post((std::string("/osd/bms_api/") + name).c_str(), envelope,
                              "application/x-www-form-urlencoded");
    ASSERT_TRUE(result) << name;
    EXPECT_EQ(result->status, 200) << name;
    json answer = json::parse(result->body, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << name << ": " << result->body;
    EXPECT_EQ(answer["rCode"], "0000") << name;
    EXPECT_EQ(answer["rMsg"], "성공") << name;
    EXPECT_TRUE(answer["data"].is_object()) << name;
  }
}

TEST_F(StoreSim, BeaconServiceRejectsUnknownNamesAndBodiesThatAreNotJson) {
  httplib::Client beacon(sim.beaconBase());
  // Unknown names, a hyphenated name, and the empty name give 404. A body that is not JSON instead
  // gets HTTP 200 with error code "201" inside the answer.
  for (const char* path : {"/osd/bms_api/nothing", "/osd/bms_api/get-cart", "/osd/bms_api/"}) {
    auto result = beacon.Post(path, "{}", "application/json");
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 404) << path;
  }
  auto notJson = beacon.Post("/osd/bms_api/getCart", "companyGroup=corva",
                             "application/x-www-form-urlencoded");
  ASSERT_TRUE(notJson);
  EXPECT_EQ(notJson->status, 200);
  EXPECT_EQ(json::parse(notJson->body), json({{"rCode", "201"}, {"rMsg", "JSON 형식이 아님"}}));
}

TEST_F(StoreSim, BeaconServiceIsNotServedOnTheStorePort) {
  // The beacon routes exist only on the plain port; the HTTPS port answers 404 there.
  auto result = trustingClient(sim)->Post("/osd/bms_api/getCart", "{}", "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 404);
}

// --- scenario --------------------------------------------------------------------------

TEST_F(StoreSim, ScenarioMembersReplaceOneAnotherAndScriptBeaconAnswers) {
  httplib::Client control(sim.beaconBase());
  // Members merge at the top level only: "b" goes from {"x": 1} to 2 as a whole, and "a" stays.
  ASSERT_TRUE(control.Post("/__sim/scenario", R"({"a": 1, "b": {"x": 1}})", "application/json"));
  ASSERT_TRUE(control.Post("/__sim/scenario",
                           R"({"b": 2, "beaconAnswers": {"getCart": {"rCode": "303"}}})",
                           "application/json"));
  auto scenario = control.Get("/__sim/scenario");
  ASSERT_TRUE(scenario);
  // A scripted beaconAnswers entry for getCart becomes the whole answer body of that route.
  EXPECT_EQ(json::parse(scenario->body),
            json({{"a", 1}, {"b", 2}, {"beaconAnswers", {{"getCart", {{"rCode", "303"}}}}}}));

  auto scripted = control.Post("/osd/bms_api/getCart", "{}", "application/json");
  ASSERT_TRUE(scripted);
  EXPECT_EQ(json::parse(scripted->body), json({{"rCode", "303"}}));

  // A scenario that is not an object is refused with 400.
  auto rejected = control.Post("/__sim/scenario", "[1]", "application/json");
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->status, 400);
}

}  // namespace
}  // namespace corva::test
