// The real push channel (libsoup, the GLib main loop) against the simulator's push service:
// what was sent while the app was away, the service's bounds, a hostile over-long line, tokens
// the service no longer knows, the network coming back, and the client's certification retry.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "desktop/glibMainQueue.h"
#include "desktop/net/soupHttpClient.h"
#include "desktop/pushChannel.h"
#include "push/pushClient.h"
#include "simProcess.h"
#include "support/fakes.h"
#include "support/spinMainContext.h"

// A network monitor that reports what the test tells it.
namespace {
struct ChannelTestMonitor {
  GObject parent;
  gboolean available;
};
struct ChannelTestMonitorClass {
  GObjectClass parent;
};
enum { kPropAvailable = 1, kPropMetered, kPropConnectivity };
gboolean channelTestMonitorInit(GInitable*, GCancellable*, GError**) { return TRUE; }
void channelTestMonitorInitableInit(GInitableIface* iface) { iface->init = channelTestMonitorInit; }
void channelTestMonitorIfaceInit(GNetworkMonitorInterface*) {}
G_DEFINE_TYPE_WITH_CODE(ChannelTestMonitor, channel_test_monitor, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_INITABLE, channelTestMonitorInitableInit)
                            G_IMPLEMENT_INTERFACE(G_TYPE_NETWORK_MONITOR,
                                                  channelTestMonitorIfaceInit))
void channel_test_monitor_get_property(GObject* object, guint id, GValue* value, GParamSpec*) {
  auto* self = reinterpret_cast<ChannelTestMonitor*>(object);
  if (id == kPropAvailable) g_value_set_boolean(value, self->available);
  if (id == kPropMetered) g_value_set_boolean(value, FALSE);
  if (id == kPropConnectivity) {
    g_value_set_enum(value,
                     self->available ? G_NETWORK_CONNECTIVITY_FULL : G_NETWORK_CONNECTIVITY_LOCAL);
  }
}
void channel_test_monitor_class_init(ChannelTestMonitorClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->get_property = channel_test_monitor_get_property;
  g_object_class_override_property(object, kPropAvailable, "network-available");
  g_object_class_override_property(object, kPropMetered, "network-metered");
  g_object_class_override_property(object, kPropConnectivity, "connectivity");
}
void channel_test_monitor_init(ChannelTestMonitor* self) { self->available = TRUE; }
}  // namespace

namespace corva {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::spinUntil;

class PushChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.started()) << sim.output();
    monitor = GRef<GNetworkMonitor>::adopt(
        G_NETWORK_MONITOR(g_object_new(channel_test_monitor_get_type(), nullptr)));
  }
  void TearDown() override {
    channel.reset();
    std::filesystem::remove_all(dir);
  }

  // A channel on the state file; short pauses unless the test gives others.
  void startChannel(RetryBackoff::Policy backoff = {200ms, 1s}) {
    channel = std::make_unique<PushChannel>(http, sim.storeUrl() + "/pms/", "k", stateFile, trust,
                                            PushChannelTuning{backoff, {}, monitor.get()});
    PushChannel::Callbacks callbacks;
    callbacks.token = [this](std::vector<unsigned char> t) { tokens.push_back(hexString(t)); };
    callbacks.failure = [this](std::string e) { failures.push_back(e); };
    callbacks.payload = [this](json p) { payloads.push_back(p); };
    channel->start(std::move(callbacks));
  }
  void waitConnected() {
    ASSERT_TRUE(spinUntil([&] { return channel->connected() && openStreams() >= 1; }))
        << "the channel did not connect";
  }
  std::string token() const { return tokens.empty() ? "" : tokens.back(); }

  json post(const std::string& path, const json& body) {
    httplib::Client client(sim.beaconBase());
    auto result = client.Post(path.c_str(), body.dump(), "application/json");
    if (!result) {
      ADD_FAILURE() << path << ": no answer";
      return {};
    }
    return json::parse(result->body, nullptr, false);
  }
  json state() {
    httplib::Client client(sim.beaconBase());
    auto result = client.Get("/__sim/push");
    return result ? json::parse(result->body, nullptr, false) : json();
  }
  int openStreams() { return state().value("streams", 0); }
  // Sends a message to the channel's token; the service's answer.
  json push(const std::string& text) {
    return post("/__sim/push", {{"token", token()}, {"text", text}, {"link", "/" + text}});
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const json& p : payloads) out.push_back(p["aps"].value("alert", "?"));
    return out;
  }
  // The stream requests the service received, oldest first.
  std::vector<json> streamRequests() {
    std::vector<json> out;
    for (const json& entry : sim.journal()) {
      if (entry["path"] == "/pms/channel/stream") out.push_back(entry);
    }
    return out;
  }
  size_t requestsTo(const std::string& path) {
    size_t n = 0;
    for (const json& entry : sim.journal()) n += entry["path"] == path;
    return n;
  }
  // Holds the stream down (the service answers 503) so that pushes find no open stream.
  void goOffline() {
    sim.setFault({{"path", "/pms/channel/stream"}, {"status", 503}, {"body", "{}"}});
    post("/__sim/push/drop", json::object());
    ASSERT_TRUE(spinUntil([&] { return !channel->connected() && openStreams() == 0; }));
  }
  void comeBack() {
    sim.clearFaults();
    waitConnected();
  }
  std::string readState() const {
    std::ifstream in(stateFile);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void emitNetwork(bool available) {
    reinterpret_cast<ChannelTestMonitor*>(monitor.get())->available = available;
    g_signal_emit_by_name(monitor.get(), "network-changed", static_cast<gboolean>(available));
  }

  test::SimProcess sim;
  std::filesystem::path dir = test::makeTempDir("push-channel");
  std::string stateFile = (dir / "pushChannel.token").string();
  std::shared_ptr<const ExtraTrust> trust = std::make_shared<ExtraTrust>(sim.caFile().string());
  SoupHttpClient http{trust};
  GRef<GNetworkMonitor> monitor;
  std::unique_ptr<PushChannel> channel;
  std::vector<std::string> tokens, failures;
  std::vector<json> payloads;
};

TEST_F(PushChannelTest, PushesSentWhileAwayArriveAfterAReconnectAndAfterARestart) {
  startChannel();
  waitConnected();
  ASSERT_EQ(tokens.size(), 1u);
  ASSERT_EQ(push("one")["delivered"], 1);
  ASSERT_TRUE(spinUntil([&] { return payloads.size() == 1; }));
  const std::string firstId = channel->lastEventId();
  ASSERT_FALSE(firstId.empty());
  EXPECT_EQ(readState(), token() + "\n" + firstId + "\n") << "kept as it arrived";

  // The connection drops; a push finds no open stream and is kept by the service.
  goOffline();
  json sent = push("two");
  EXPECT_EQ(sent["delivered"], 0);
  EXPECT_EQ(sent["kept"], 1);
  sim.clearJournal();
  comeBack();
  ASSERT_TRUE(spinUntil([&] { return payloads.size() == 2; }));
  EXPECT_EQ(texts(), (std::vector<std::string>{"one", "two"})) << "none twice, none lost";
  auto reconnects = streamRequests();
  ASSERT_FALSE(reconnects.empty());
  EXPECT_EQ(reconnects.back()["headers"].value("last-event-id", ""), firstId);

  // The app is gone; a push waits; the next start asks past what the last run had.
  const std::string secondId = channel->lastEventId();
  channel.reset();
  EXPECT_EQ(push("three")["kept"], 1);
  sim.clearJournal();
  payloads.clear();
  startChannel();
  waitConnected();
  ASSERT_TRUE(spinUntil([&] {
    std::vector<std::string> got = texts();
    return std::find(got.begin(), got.end(), "three") != got.end();
  }));
  auto afterRestart = streamRequests();
  ASSERT_FALSE(afterRestart.empty());
  EXPECT_EQ(afterRestart.front()["headers"].value("last-event-id", ""), secondId);
  EXPECT_EQ(tokens.back(), tokens.front()) << "the same token after the restart";
  std::vector<std::string> got = texts();
  EXPECT_EQ(std::count(got.begin(), got.end(), "one"), 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), "two"), 0);

  // Control: a state file without the id (as older versions wrote it) asks for everything
  // the service still keeps, so "three" (never confirmed by a later connect) comes again.
  channel.reset();
  {
    std::ofstream out(stateFile, std::ios::trunc);
    out << token() << "\n";
  }
  payloads.clear();
  sim.clearJournal();
  startChannel();
  waitConnected();
  ASSERT_TRUE(spinUntil([&] { return !payloads.empty(); }));
  EXPECT_EQ(texts().front(), "three");
  EXPECT_FALSE(streamRequests().front()["headers"].contains("last-event-id"));
}

TEST_F(PushChannelTest, TheServiceKeepsTheNewestHundredForADay) {
  startChannel();
  waitConnected();
  goOffline();
  for (int i = 1; i <= 105; ++i) ASSERT_EQ(push(std::to_string(i))["kept"], 1);
  comeBack();
  ASSERT_TRUE(spinUntil([&] { return payloads.size() >= 100; }));
  std::vector<std::string> expected;
  for (int i = 6; i <= 105; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(texts(), expected) << "the five oldest gave way, the rest in order";

  // A day's age: one sent 25 hours before the reconnect is gone, one sent 2 hours before is not.
  payloads.clear();
  goOffline();
  push("old");
  ASSERT_EQ(post("/__sim/push/clock", {{"advanceSeconds", 23 * 3600}})["ok"], true);
  push("young");
  post("/__sim/push/clock", {{"advanceSeconds", 2 * 3600}});
  comeBack();
  ASSERT_TRUE(spinUntil([&] { return !payloads.empty(); }));
  // One more, so that a late "old" would have arrived before it.
  ASSERT_EQ(push("after")["delivered"], 1);
  ASSERT_TRUE(spinUntil([&] { return payloads.size() >= 2; }));
  EXPECT_EQ(texts(), (std::vector<std::string>{"young", "after"}));
}

TEST_F(PushChannelTest, AnOverLongLineDropsTheConnectionAndTheChannelComesBackPastIt) {
  startChannel();
  waitConnected();
  // Control: a line just under the cap is read and handed on on the same connection.
  std::string pad(PushChannel::kMaxLineBytes - 200, 'p');
  json big = {{"aps", {{"alert", "big"}}}, {"pad", pad}};
  sim.clearJournal();
  ASSERT_EQ(post("/__sim/push", {{"token", token()}, {"payload", big}})["delivered"], 1);
  ASSERT_TRUE(spinUntil([&] { return payloads.size() == 1; }));
  EXPECT_EQ(payloads[0]["pad"].get<std::string>().size(), pad.size());
  const std::string bigId = channel->lastEventId();

  // The attack: one line far over the cap, never ended.
  std::string hostile(4 * PushChannel::kMaxLineBytes, 'x');
  ASSERT_EQ(post("/__sim/push", {{"token", token()}, {"rawText", hostile}})["delivered"], 1);
  ASSERT_TRUE(spinUntil([&] { return streamRequests().size() >= 1; }))
      << "the channel connected again";
  waitConnected();
  // The service sees the old connection closed: the channel let go of it.
  ASSERT_TRUE(spinUntil([&] { return openStreams() == 1; }));
  auto again = streamRequests();
  ASSERT_EQ(again.size(), 1u) << "the control's line did not drop the connection";
  const std::string skipped = again[0]["headers"].value("last-event-id", "");
  EXPECT_NE(skipped, bigId) << "asks past the long line, or it would come again and again";
  EXPECT_EQ(channel->lastEventId(), skipped);
  ASSERT_EQ(push("next")["delivered"], 1);
  ASSERT_TRUE(spinUntil([&] { return payloads.size() == 2; }));
  EXPECT_EQ(texts().back(), "next");
  EXPECT_EQ(streamRequests().size(), 1u) << "and stays connected";
}

TEST_F(PushChannelTest, AStreamThatDoesNotKnowTheTokenRegistersAgain) {
  struct Case {
    const char* name;
    json control;      // what the service is told about the channel's token
    bool newToken;     // whether the channel ends with another token
    size_t registers;  // how often it registers again
  } cases[] = {
      // The service takes the token back when it is offered again.
      {"401", {{"streamStatus", 401}}, false, 1},
      {"404", {{"streamStatus", 404}}, false, 1},
      {"410", {{"streamStatus", 410}}, false, 1},
      // Refused again right after it was registered: the channel asks for a fresh one.
      {"404 twice", {{"streamStatus", 404}, {"times", 2}}, true, 2},
      {"forgotten", {{"forget", true}}, true, 1},
      {"renewed", {{"renew", true}}, true, 1},
      // Control: a service that is only down is asked again for the stream, not registered at.
      {"503", {{"streamStatus", 503}}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(stateFile);
    tokens.clear();
    payloads.clear();
    startChannel();
    waitConnected();
    const std::string before = token();
    json control = c.control;
    control["token"] = before;
    json answer = post("/__sim/push/token", control);
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    sim.clearJournal();
    post("/__sim/push/drop", json::object());
    ASSERT_TRUE(spinUntil([&] { return !channel->connected(); }));
    waitConnected();
    EXPECT_EQ(requestsTo("/pms/channel/register"), c.registers);
    if (c.newToken) {
      ASSERT_EQ(tokens.size(), 2u) << "the new token is handed on";
      EXPECT_NE(tokens[1], before);
      // json on the left: string == json finds no operator with GCC 13+ in C++20.
      if (answer.contains("previous")) {
        EXPECT_EQ(answer["token"], tokens[1]);
      }
      EXPECT_EQ(readState(), tokens[1] + "\n\n") << "kept; the old token's event id is gone";
    } else {
      EXPECT_EQ(tokens.size(), 1u) << "the same token is not handed on again";
    }
    // Pushes reach the token it ends with.
    ASSERT_EQ(push(c.name)["delivered"], 1);
    ASSERT_TRUE(spinUntil([&] { return !payloads.empty(); }));
    EXPECT_EQ(texts().back(), c.name);
    channel.reset();
  }
}

TEST_F(PushChannelTest, ARenewedTokenBringsWhatWaitedForTheOldOne) {
  startChannel();
  waitConnected();
  const std::string old = token();
  goOffline();
  ASSERT_EQ(push("waiting")["kept"], 1);
  json renewed = post("/__sim/push/token", {{"token", old}, {"renew", true}});
  ASSERT_EQ(renewed["ok"], true);
  comeBack();
  ASSERT_TRUE(spinUntil([&] { return !payloads.empty(); }));
  EXPECT_EQ(texts(), std::vector<std::string>{"waiting"});
  EXPECT_EQ(renewed["token"], token());
}

TEST_F(PushChannelTest, TheNetworkComingBackEndsTheWaitAtOnce) {
  // Pauses of an hour: only the network's return can bring the channel back within the test.
  startChannel({1h, 1h});
  waitConnected();
  post("/__sim/push/drop", json::object());
  ASSERT_TRUE(spinUntil([&] { return channel->retryWaiting(); }));
  // Control: the network going away ends no pause.
  emitNetwork(false);
  EXPECT_TRUE(channel->retryWaiting()) << "no network: keep waiting";
  EXPECT_FALSE(channel->connected());
  sim.clearJournal();
  emitNetwork(true);
  waitConnected();
  EXPECT_EQ(streamRequests().size(), 1u);

  // Connected: a change without a loss keeps the connection (pushes still arrive on it)...
  sim.clearJournal();
  emitNetwork(true);
  ASSERT_EQ(push("same")["delivered"], 1);
  ASSERT_TRUE(spinUntil([&] { return !payloads.empty(); }));
  EXPECT_TRUE(streamRequests().empty());
  // ...while a loss and a return replace a connection that may have died with it.
  emitNetwork(false);
  emitNetwork(true);
  ASSERT_TRUE(spinUntil([&] { return streamRequests().size() == 1 && channel->connected(); }));
}

TEST(PushCertificationTest, AFailedCertificationIsSentAgainUntilTheServiceTakesIt) {
  test::SimProcess sim;
  ASSERT_TRUE(sim.started()) << sim.output();
  auto trust = std::make_shared<ExtraTrust>(sim.caFile().string());
  SoupHttpClient http(trust);
  GlibMainQueue queue;
  auto file = std::make_shared<test::MemorySettings>();
  PushClient client(http, queue, file,
                    PushClient::Config{"k", sim.storeUrl() + "/pms/", {100ms, 400ms}},
                    [] { return std::string("UDID-CERT"); });
  struct Results : PushClientDelegate {
    void pushTokenRegistered(const PushResult& r) override { results.push_back(r); }
    void pushMessageReceived(const PushMessage&, const json&, const std::string&) override {}
    std::vector<PushResult> results;
  } delegate;
  client.setDelegate(&delegate);
  // The service fails three times in three ways, then answers.
  sim.setFault({{"path", "/pms/api/certification"}, {"status", 503}, {"body", "x"}, {"times", 1}});
  client.certify();
  ASSERT_TRUE(spinUntil([&] { return delegate.results.size() == 1; }));
  sim.setFault({{"path", "/pms/api/certification"}, {"drop", true}, {"times", 1}});
  ASSERT_TRUE(spinUntil([&] { return delegate.results.size() == 2; }));
  sim.setFault({{"path", "/pms/api/certification"},
                {"status", 200},
                {"body", R"({"code":"000","msg":"success"})"},
                {"times", 1}});
  ASSERT_TRUE(spinUntil([&] { return delegate.results.size() == 3; }));
  EXPECT_FALSE(client.isReady());
  ASSERT_TRUE(spinUntil([&] { return client.isReady(); }));
  for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(delegate.results[i].success) << i;
  EXPECT_TRUE(delegate.results.back().success);
  size_t certifications = 0;
  for (const json& entry : sim.journal())
    certifications += entry["path"] == "/pms/api/certification";
  EXPECT_EQ(certifications, 4u);
  // The device it names is the service's: later calls carry it.
  bool loggedIn = false;
  client.login("M1", [&](const PushResult& r) { loggedIn = r.success; });
  ASSERT_TRUE(spinUntil([&] { return loggedIn; }));
}

}  // namespace
}  // namespace corva
