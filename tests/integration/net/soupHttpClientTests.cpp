// The libsoup client against the real store simulator over 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "desktop/net/soupHttpClient.h"
#include "simProcess.h"
#include "support/spinMainContext.h"

namespace corva {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using test::SimProcess;

using test::spinUntil;

// Lets every source that is ready run, so that a second `done` would show up.
void drainMainContext() {
  for (int i = 0; i < 50; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
}

// Waits, on the test thread alone (the main loop does not run), until `ready` holds.
bool waitWithoutTheMainLoop(const std::function<bool()>& ready) {
  for (int i = 0; i < 2000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return ready();
}

// Whether something is ready to run on the main context, without running it.
bool mainLoopHasWork() { return g_main_context_pending(nullptr); }

bool reached(const SimProcess& sim, const std::string& path) {
  for (const json& seen : sim.journal()) {
    if (seen["path"] == path) return true;
  }
  return false;
}

int openFds() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count - 1;  // the iterator's own
}

// The HTTP clients' network threads alive in this process.
int networkThreads() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == SoupHttpClient::kThreadName) ++count;
  }
  return count;
}

// A loopback port that nobody listens on.
int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// How a request is made: the async form on the main loop, or blocking on either thread.
enum class Mode { kAsync, kBlockingOnMainThread, kBlockingOnWorker };

std::string modeName(const ::testing::TestParamInfo<Mode>& info) {
  switch (info.param) {
    case Mode::kAsync:
      return "Async";
    case Mode::kBlockingOnMainThread:
      return "BlockingOnMainThread";
    case Mode::kBlockingOnWorker:
      return "BlockingOnWorker";
  }
  return "?";
}

HttpResponse sendWith(Mode mode, HttpClient& client, const HttpRequest& request) {
  switch (mode) {
    case Mode::kAsync: {
      int calls = 0;
      HttpResponse answer;
      client.send(request, [&](HttpResponse response) {
        ++calls;
        answer = std::move(response);
      });
      EXPECT_EQ(calls, 0) << "done ran inside send()";
      EXPECT_TRUE(spinUntil([&] { return calls > 0; })) << "no answer";
      drainMainContext();
      EXPECT_EQ(calls, 1) << "done must run exactly once";
      return answer;
    }
    case Mode::kBlockingOnMainThread:
      return client.sendBlocking(request);
    case Mode::kBlockingOnWorker: {
      HttpResponse answer;
      std::thread worker([&] { answer = client.sendBlocking(request); });
      worker.join();
      return answer;
    }
  }
  return {};
}

HttpRequest get(const std::string& url, milliseconds timeout = milliseconds(20000)) {
  HttpRequest request;
  request.url = url;
  request.timeout = timeout;
  return request;
}

class SoupHttpClientTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override { ASSERT_TRUE(sim.started()) << sim.output(); }
  HttpResponse send(const HttpRequest& request) { return sendWith(GetParam(), client, request); }

  SimProcess sim;
  SoupHttpClient client{sim.caFile().string()};
};

TEST_P(SoupHttpClientTest, SendsTheRequestAndReturnsTheAnswer) {
  sim.setFault({{"path", "/estore/kr/ko/ok"},
                {"status", 200},
                {"body", "{\"code\":200}"},
                {"headers", {{"X-Answer", "42"}}}});
  HttpRequest request = get(sim.storeUrl() + "/estore/kr/ko/ok?a=1&b=%ED%95%9C");
  request.method = "POST";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Content-Length", "14"},
                     {"X-Corva", "app"},
                     {"Cookie", "isApp=Y"}};
  request.body = "{\"key\": \"값\"}";
  ASSERT_EQ(request.body.size(), 14u);

  HttpResponse response = send(request);
  EXPECT_FALSE(response.error) << *response.error;
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "{\"code\":200}");
  EXPECT_EQ(response.header("x-answer"), "42");

  json journal = sim.journal();
  ASSERT_EQ(journal.size(), 1u);
  const json& seen = journal[0];
  EXPECT_EQ(seen["method"], "POST");
  EXPECT_EQ(seen["scheme"], "https");
  EXPECT_EQ(seen["path"], "/estore/kr/ko/ok");
  EXPECT_EQ(seen["query"], "a=1&b=%ED%95%9C");
  EXPECT_EQ(seen["body"], request.body);
  EXPECT_EQ(seen["headers"]["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(seen["headers"]["content-length"], "14");
  EXPECT_EQ(seen["headers"]["x-corva"], "app");
  EXPECT_EQ(seen["cookies"]["isApp"], "Y");
}

TEST_P(SoupHttpClientTest, TalksPlainHttpToTheBeaconService) {
  HttpRequest request = get(sim.beaconUrl() + "getCart");
  request.method = "POST";
  request.body = R"({"companyGroup": "corva"})";
  HttpResponse response = send(request);
  ASSERT_FALSE(response.error) << *response.error;
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(json::parse(response.body)["rCode"], "0000");
}

struct StatusCase {
  int status;
  std::string body;
};

TEST_P(SoupHttpClientTest, ReturnsEveryHttpStatusAsItIs) {
  const StatusCase cases[] = {{500, "boom"}, {404, ""}, {503, "{\"busy\":true}"}, {201, "made"}};
  for (const auto& row : cases) {
    sim.setFault({{"path", "/status"}, {"status", row.status}, {"body", row.body}});
    HttpResponse response = send(get(sim.storeUrl() + "/status"));
    EXPECT_FALSE(response.error) << row.status;
    EXPECT_EQ(response.status, row.status);
    EXPECT_EQ(response.body, row.body) << row.status;
  }
}

TEST_P(SoupHttpClientTest, GivesUpAtTheRequestsTimeout) {
  sim.setFault({{"path", "/slow"}, {"delayMs", 10000}, {"body", "late"}});
  auto begin = std::chrono::steady_clock::now();
  HttpResponse response = send(get(sim.storeUrl() + "/slow", milliseconds(300)));
  auto elapsed = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(response.status, 0);
  ASSERT_TRUE(response.error);
  EXPECT_NE(response.error->find("timed out"), std::string::npos) << *response.error;
  EXPECT_GE(elapsed, milliseconds(300));
  EXPECT_LT(elapsed, milliseconds(8000)) << "the 300 ms timeout was not honoured";
}

TEST_P(SoupHttpClientTest, ReportsTransportFailuresWithoutAStatus) {
  sim.setFault({{"path", "/dropped"}, {"drop", true}});
  const std::string refused = "https://127.0.0.1:" + std::to_string(closedPort()) + "/";
  for (const std::string& url :
       {refused, sim.storeUrl() + "/dropped", sim.beaconUrl() + "../../dropped"}) {
    HttpResponse response = send(get(url));
    EXPECT_EQ(response.status, 0) << url;
    EXPECT_TRUE(response.error) << url;
    EXPECT_TRUE(response.body.empty()) << url;
  }
}

TEST_P(SoupHttpClientTest, RejectsWhatIsNotAnHttpUrl) {
  for (const char* url : {"", "not a url", "file:///etc/passwd", "ftp://127.0.0.1/", "https://"}) {
    HttpResponse response = send(get(url));
    EXPECT_EQ(response.status, 0) << url;
    EXPECT_TRUE(response.error) << url;
  }
  EXPECT_EQ(sim.journal(), json::array());
}

TEST_P(SoupHttpClientTest, RefusesAServerItsCaIsNotTrustedFor) {
  SimProcess stranger;
  ASSERT_TRUE(stranger.started());
  SoupHttpClient systemOnly;
  SoupHttpClient otherCa{stranger.caFile().string()};
  for (HttpClient* untrusting :
       {static_cast<HttpClient*>(&systemOnly), static_cast<HttpClient*>(&otherCa)}) {
    HttpResponse response = sendWith(GetParam(), *untrusting, get(sim.storeUrl() + "/secret"));
    EXPECT_EQ(response.status, 0);
    ASSERT_TRUE(response.error);
    EXPECT_NE(response.error->find("TLS"), std::string::npos) << *response.error;
  }
  EXPECT_EQ(sim.journal(), json::array()) << "a request reached an unverified server";
}

TEST_P(SoupHttpClientTest, ChecksTheHostNameAgainstTheCertificate) {
  // 127.0.0.3 is loopback too, but the certificate names only .1, .2 and localhost.
  SimProcess elsewhere({"--host", "127.0.0.3"}, sim.certDir());
  ASSERT_TRUE(elsewhere.started()) << elsewhere.output();
  HttpResponse response = send(get(elsewhere.storeUrl() + "/"));
  EXPECT_EQ(response.status, 0);
  ASSERT_TRUE(response.error);
  EXPECT_NE(response.error->find("TLS"), std::string::npos) << *response.error;
  EXPECT_EQ(elsewhere.journal(), json::array());
}

TEST_P(SoupHttpClientTest, CarriesMultiMegabyteBodiesBothWays) {
  std::string big(6 * 1024 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  sim.setFault({{"path", "/big"}, {"body", big}, {"contentType", "text/plain"}});
  HttpResponse download = send(get(sim.storeUrl() + "/big"));
  ASSERT_FALSE(download.error) << *download.error;
  EXPECT_EQ(download.status, 200);
  EXPECT_EQ(download.body.size(), big.size());
  EXPECT_TRUE(download.body == big);

  HttpRequest upload = get(sim.storeUrl() + "/upload");
  upload.method = "POST";
  upload.headers = {{"Content-Type", "application/octet-stream"}};
  upload.body = std::string(3 * 1024 * 1024, 'z');
  HttpResponse answer = send(upload);
  ASSERT_FALSE(answer.error) << *answer.error;
  EXPECT_EQ(answer.status, 404);  // no route there; the point is that it all arrived
  json journal = sim.journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[1]["body"].get<std::string>().size(), upload.body.size());
}

// A listener on 127.0.0.1 whose thread takes one connection and hands it to `serve`.
class OneConnectionServer {
 public:
  explicit OneConnectionServer(std::function<void(int fd)> serve) {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(m_listener, 4);
    socklen_t size = sizeof address;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this, serve = std::move(serve)] {
      int fd = accept(m_listener, nullptr, nullptr);
      if (fd >= 0) serve(fd);
    });
  }
  ~OneConnectionServer() {
    shutdown(m_listener, SHUT_RDWR);
    close(m_listener);
    m_thread.join();
  }
  int port() const { return m_port; }

 private:
  int m_listener = -1;
  int m_port = 0;
  std::thread m_thread;
};

// Answers one request with an endless chunked body (bounded at 64 MiB) and counts what it got
// out before the client hung up.
class EndlessServer {
 public:
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(m_server.port()) + "/endless";
  }
  size_t sent() const { return m_sent; }
  bool finished() const { return m_finished; }

 private:
  void serve(int fd) {
    // A client that stops reading without hanging up ends the loop too, a little later.
    timeval stall{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
    char request[4096];
    ssize_t ignored = recv(fd, request, sizeof request, 0);
    (void)ignored;
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    for (size_t total = 0; total < (64u << 20); total += 0x10000) {
      if (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(chunk.size())) {
        break;
      }
      m_sent = total + 0x10000;
    }
    close(fd);
    m_finished = true;
  }
  std::atomic<size_t> m_sent{0};
  std::atomic<bool> m_finished{false};
  OneConnectionServer m_server{[this](int fd) { serve(fd); }};  // last: its thread uses the rest
};

// Takes one connection and never says a word: a TLS handshake with it stays in flight. It tells
// when the connection came and when the client hung up.
class SilentServer {
 public:
  std::string url() const { return "https://127.0.0.1:" + std::to_string(m_server.port()) + "/"; }
  bool connected() const { return m_connected; }
  bool hungUp() const { return m_hungUp; }

 private:
  void serve(int fd) {
    m_connected = true;
    timeval patience{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    char hello[4096];
    while (recv(fd, hello, sizeof hello, 0) > 0) {
    }
    m_hungUp = true;
    close(fd);
  }
  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_hungUp{false};
  OneConnectionServer m_server{[this](int fd) { serve(fd); }};  // last: its thread uses the rest
};

// A cap is enforced while reading: an answer that announces its size is refused at once, one
// that does not is cut off (and the connection dropped) as soon as it passes the cap.
TEST_P(SoupHttpClientTest, AbortsAnAnswerAsSoonAsItPassesTheCap) {
  std::string big(6 * 1024 * 1024, 'b');
  sim.setFault({{"path", "/big"}, {"body", big}, {"contentType", "text/plain"}});
  HttpRequest capped = get(sim.storeUrl() + "/big");
  capped.maxBodyBytes = 1 << 20;
  HttpResponse refused = send(capped);
  ASSERT_TRUE(refused.error);
  EXPECT_NE(refused.error->find("larger than 1048576 bytes"), std::string::npos) << *refused.error;
  EXPECT_TRUE(refused.body.empty());
  // The control: the same answer under a higher cap arrives whole.
  capped.maxBodyBytes = 8 << 20;
  HttpResponse whole = send(capped);
  ASSERT_FALSE(whole.error) << *whole.error;
  EXPECT_EQ(whole.body.size(), big.size());

  EndlessServer endless;
  HttpRequest stream = get(endless.url());
  stream.maxBodyBytes = 1 << 20;
  HttpResponse cut = send(stream);
  ASSERT_TRUE(cut.error);
  EXPECT_NE(cut.error->find("larger than 1048576 bytes"), std::string::npos) << *cut.error;
  EXPECT_TRUE(cut.body.empty());
  for (int i = 0; i < 300 && !endless.finished(); ++i)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(endless.finished()) << "the client kept the connection open";
  // What the server got out is the cap plus what the socket buffers hold, far from 64 MiB.
  EXPECT_GT(endless.sent(), size_t{1} << 20);
  EXPECT_LT(endless.sent(), size_t{24} << 20);
}

INSTANTIATE_TEST_SUITE_P(EachWay, SoupHttpClientTest,
                         ::testing::Values(Mode::kAsync, Mode::kBlockingOnMainThread,
                                           Mode::kBlockingOnWorker),
                         modeName);

class SoupHttpClientThreads : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim.started()) << sim.output(); }
  // One request answered ("/fast"): TLS and proxy look-ups set up their process-wide state on
  // the first request, so what a test counts afterwards is its own.
  bool firstRequestDone() {
    sim.setFault({{"path", "/fast"}, {"body", "fast"}});
    int answered = 0;
    client.send(get(sim.storeUrl() + "/fast"), [&](HttpResponse) { ++answered; });
    const bool done = spinUntil([&] { return answered > 0; });
    drainMainContext();
    return done;
  }
  SimProcess sim;
  SoupHttpClient client{sim.caFile().string()};
};

TEST_F(SoupHttpClientThreads, BlockingRequestsFromSeveralWorkersAtOnce) {
  sim.setFault({{"path", "/shared"}, {"body", "same for all"}, {"delayMs", 200}});
  constexpr int kWorkers = 6;
  std::vector<HttpResponse> answers(kWorkers);
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back(
        [&, i] { answers[i] = client.sendBlocking(get(sim.storeUrl() + "/shared")); });
  }
  for (auto& worker : workers) worker.join();
  for (const auto& answer : answers) {
    EXPECT_FALSE(answer.error) << *answer.error;
    EXPECT_EQ(answer.body, "same for all");
  }
  EXPECT_EQ(sim.journal().size(), static_cast<size_t>(kWorkers));
}

TEST_F(SoupHttpClientThreads, BlockingOnTheMainThreadNeverRunsTheMainLoop) {
  sim.setFault({{"path", "/slow"}, {"delayMs", 500}, {"body", "slow"}});
  int asyncCalls = 0;
  client.send(get(sim.storeUrl() + "/fast"), [&](HttpResponse) { ++asyncCalls; });
  // The async answer arrives while this call blocks, but must wait for the main loop.
  HttpResponse blocking = client.sendBlocking(get(sim.storeUrl() + "/slow"));
  EXPECT_EQ(blocking.body, "slow");
  EXPECT_EQ(asyncCalls, 0);
  EXPECT_TRUE(spinUntil([&] { return asyncCalls > 0; }));
  drainMainContext();
  EXPECT_EQ(asyncCalls, 1);
}

TEST_F(SoupHttpClientThreads, AsyncTimeoutsAreHonouredPerRequest) {
  sim.setFault({{"path", "/slow"}, {"delayMs", 1500}, {"body", "slow"}});
  std::optional<HttpResponse> impatient, patient;
  client.send(get(sim.storeUrl() + "/slow", milliseconds(200)),
              [&](HttpResponse r) { impatient = std::move(r); });
  client.send(get(sim.storeUrl() + "/slow", milliseconds(20000)),
              [&](HttpResponse r) { patient = std::move(r); });
  ASSERT_TRUE(spinUntil([&] { return impatient && patient; }));
  EXPECT_TRUE(impatient->error);
  EXPECT_EQ(impatient->status, 0);
  EXPECT_FALSE(patient->error);
  EXPECT_EQ(patient->body, "slow");
}

TEST_F(SoupHttpClientThreads, PendingRequestsOfADestroyedClientNeverAnswer) {
  sim.setFault({{"path", "/slow"}, {"delayMs", 300}, {"body", "slow"}});
  int calls = 0;
  {
    SoupHttpClient shortLived{sim.caFile().string()};
    shortLived.send(get(sim.storeUrl() + "/slow"), [&](HttpResponse) { ++calls; });
    ASSERT_TRUE(spinUntil([&] { return !sim.journal().empty(); }));
  }
  spinUntil([] { return false; }, milliseconds(800));
  EXPECT_EQ(calls, 0);
}

// At quit, a worker blocked in a request is released at once, and later requests fail at once.
TEST_F(SoupHttpClientThreads, CancelBlockingReleasesWorkersAtQuit) {
  sim.setFault({{"path", "/slow"}, {"delayMs", 15000}, {"body", "late"}});
  HttpResponse answer;
  auto begin = std::chrono::steady_clock::now();
  std::thread worker([&] { answer = client.sendBlocking(get(sim.storeUrl() + "/slow")); });
  for (int i = 0; i < 1000 && sim.journal().empty(); ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_FALSE(sim.journal().empty()) << "the request never reached the server";
  client.cancelBlocking();
  worker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, milliseconds(10000));
  EXPECT_TRUE(answer.error);
  EXPECT_EQ(answer.status, 0);
  HttpResponse later = client.sendBlocking(get(sim.storeUrl() + "/fast"));
  ASSERT_TRUE(later.error);
  EXPECT_NE(later.error->find("quitting"), std::string::npos) << *later.error;
}

// The transfer is the network thread's: while the main thread is busy and runs no loop, the
// request goes out and its whole answer comes back, and the next iteration delivers it.
TEST_F(SoupHttpClientThreads, TheWholeTransferHappensWhileTheMainThreadIsBusy) {
  sim.setFault({{"path", "/gate"}, {"body", "open"}});
  drainMainContext();
  ASSERT_FALSE(mainLoopHasWork());
  std::optional<HttpResponse> answer;
  std::thread::id answeredOn;
  client.send(get(sim.storeUrl() + "/gate"), [&](HttpResponse response) {
    answer = std::move(response);
    answeredOn = std::this_thread::get_id();
  });
  ASSERT_TRUE(waitWithoutTheMainLoop(mainLoopHasWork));
  EXPECT_FALSE(answer);
  EXPECT_EQ(sim.journal().size(), 1u);
  ASSERT_TRUE(g_main_context_iteration(nullptr, FALSE));
  ASSERT_TRUE(answer) << "the main loop had another step of the transfer to run";
  EXPECT_FALSE(answer->error) << *answer->error;
  EXPECT_EQ(answer->body, "open");
  EXPECT_EQ(answeredOn, std::this_thread::get_id());
}

// Destroyed with a request at every stage (answer waiting on the main loop, server thinking,
// body streaming, TLS handshake, refused at once), the client answers none of them, drops
// every connection and ends its thread, leaving no descriptor behind.
TEST_F(SoupHttpClientThreads, DestroyingTheClientMidTransferLeavesNothingBehind) {
  sim.setFault({{"path", "/slow"}, {"delayMs", 15000}, {"body", "late"}});
  EndlessServer endless;
  SilentServer silent;
  ASSERT_TRUE(firstRequestDone());
  const int threadsBefore = networkThreads();
  const int fdsBefore = openFds();
  int calls = 0;
  {
    SoupHttpClient doomed{sim.caFile().string()};
    EXPECT_EQ(networkThreads(), threadsBefore + 1);
    auto count = [&](HttpResponse) { ++calls; };
    doomed.send(get(sim.storeUrl() + "/fast"), count);
    ASSERT_TRUE(waitWithoutTheMainLoop(mainLoopHasWork));
    doomed.send(get(sim.storeUrl() + "/slow"), count);
    doomed.send(get(endless.url()), count);
    doomed.send(get(silent.url()), count);
    doomed.send(get("ftp://127.0.0.1/"), count);
    ASSERT_TRUE(waitWithoutTheMainLoop([&] {
      return reached(sim, "/slow") && endless.sent() > (2u << 20) && silent.connected();
    }));
  }
  // A joined thread leaves the process's task list a moment after the join returns.
  EXPECT_TRUE(waitWithoutTheMainLoop([&] { return networkThreads() == threadsBefore; }));
  drainMainContext();
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(waitWithoutTheMainLoop([&] { return endless.finished() && silent.hungUp(); }))
      << "a connection outlived the client";
  EXPECT_EQ(openFds(), fdsBefore);
}

// Made and destroyed again and again, with the request answered or still in flight.
TEST_F(SoupHttpClientThreads, ClientsMadeAndDestroyedManyTimesLeaveNothingBehind) {
  ASSERT_TRUE(firstRequestDone());
  const int threadsBefore = networkThreads();
  const int fdsBefore = openFds();
  int answered = 0;
  int late = 0;
  constexpr int kCycles = 40;
  for (int i = 0; i < kCycles; ++i) {
    SoupHttpClient cycled{sim.caFile().string()};
    if (i % 2 == 0) {
      std::optional<HttpResponse> answer;
      cycled.send(get(sim.storeUrl() + "/fast"), [&](HttpResponse r) { answer = std::move(r); });
      ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
      EXPECT_EQ(answer->body, "fast");
      ++answered;
    } else {
      cycled.send(get(sim.storeUrl() + "/fast"), [&](HttpResponse) { ++late; });
    }
  }
  drainMainContext();
  EXPECT_EQ(answered, kCycles / 2);
  EXPECT_EQ(late, 0);
  EXPECT_TRUE(waitWithoutTheMainLoop([&] { return networkThreads() == threadsBefore; }));
  EXPECT_EQ(openFds(), fdsBefore);
}

TEST_F(SoupHttpClientThreads, AnUnreadableCaFileLeavesOnlyTheSystemsTrust) {
  SoupHttpClient broken{"/nonexistent/ca.pem"};
  EXPECT_FALSE(broken.trustsExtraCa());
  EXPECT_TRUE(client.trustsExtraCa());
  HttpResponse response = broken.sendBlocking(get(sim.storeUrl() + "/"));
  EXPECT_EQ(response.status, 0);
  EXPECT_TRUE(response.error);
}

}  // namespace
}  // namespace corva
