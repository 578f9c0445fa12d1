// A soak run of the real app against the simulator: pushes at random moments (during alerts,
// screens and page loads), page navigations, page alerts, the push stream dropped and the store
// refusing now and then, alerts answered through the automation channel, as a busy customer
// and a flaky network would. Prints pushes sent, shown and lost, main-loop stalls over 100 ms
// (the app's own report, CORVAMALL_STALL_MS), the UI process's memory at the start and the end,
// and crashes.
//
// Needs a display and a session bus; it is not part of ctest:
//   xvfb-run -a dbus-run-session -- build/bench/soak_bench [--minutes N] [--seed S]
// N defaults to 10 (at most 120). Every step is bounded; the run ends by itself.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "simProcess.h"
#include "support/appProcess.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using corva::test::AppProcess;

long residentKiB(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return -1;
}

class Soak {
 public:
  Soak(corva::test::SimProcess& sim, AppProcess& app, unsigned seed)
      : m_sim(sim), m_app(app), m_random(seed) {}

  json control(const std::string& method, const std::string& path, const json& body = {}) {
    httplib::Client client(m_sim.beaconBase());
    client.set_read_timeout(5, 0);
    auto r = method == "GET" ? client.Get(path.c_str())
                             : client.Post(path.c_str(), body.dump(), "application/json");
    return r ? json::parse(r->body, nullptr, false) : json();
  }
  std::string deviceId() {
    json state = control("GET", "/__sim/push");
    if (!state.is_object() || state["devices"].empty()) return "";
    return state["devices"][0].value("deviceId", "");
  }
  // Answers what is on screen: a soak push's alert is counted as shown (by its title).
  void answerAlerts() {
    auto s = m_app.send({{"cmd", "state"}}, 10s);
    if (!s) return;
    for (const json& alert : (*s)["alerts"]) {
      const std::string title = alert.value("title", "");
      if (title.rfind("soak-", 0) == 0) m_shown.insert(title);
    }
    if (!(*s)["alerts"].empty()) {
      const bool confirm = pick(2) == 0;
      m_app.send({{"cmd", "tap"}, {"title", confirm ? "확인" : "취소"}}, 5s);
      if (!confirm) m_app.send({{"cmd", "tap"}, {"title", "확인"}}, 5s);
    }
    if ((*s)["views"].dump().find("PushSwitchButton") != std::string::npos && pick(3) == 0) {
      m_app.send({{"cmd", "tap"}, {"title", "닫기"}}, 5s);
    }
  }
  void step() {
    switch (pick(10)) {
      case 0:
      case 1:
      case 2: {  // a push
        const std::string title = "soak-" + std::to_string(++m_sent);
        json answer = control("POST", "/__sim/push",
                              {{"device", m_device},
                               {"title", title},
                               {"text", "soak"},
                               {"link", "/estore/kr/ko/event?soak=" + std::to_string(m_sent)}});
        if (answer.value("delivered", 0) != 1) ++m_undelivered;
        break;
      }
      case 3:  // a page alert that waits for its answer
        m_app.send({{"cmd", "eval"}, {"js", "setTimeout(function(){alert('쇼핑 알림')},0);1"}}, 5s);
        break;
      case 4:  // the push settings screen
        m_app.send({{"cmd", "open"}, {"url", "corvamall://showPushSettingView"}}, 5s);
        break;
      case 5:  // the stream drops
        control("POST", "/__sim/push/drop");
        ++m_drops;
        break;
      case 6:  // the store refuses a page once
        control("POST", "/__sim/faults",
                {{"path", "/estore/kr/ko/cart"}, {"status", 503}, {"times", 1}});
        m_app.send({{"cmd", "open"}, {"url", m_sim.storeUrl() + "/estore/kr/ko/cart"}}, 5s);
        ++m_refusals;
        break;
      default:  // a navigation
        m_app.send({{"cmd", "open"},
                    {"url", m_sim.storeUrl() + "/estore/kr/ko/event?n=" + std::to_string(pick(1000))}},
                   5s);
        break;
    }
  }
  bool run(std::chrono::minutes length) {
    auto ready = m_app.waitFor([](const json& s) { return s["push"]["ready"] == true; }, 60s);
    m_device = deviceId();
    if (m_device.empty()) {
      std::cerr << "soak: the device never certified at the push service\n";
      return false;
    }
    const auto end = Clock::now() + length;
    while (Clock::now() < end) {
      if (m_app.wait(0ms)) return false;  // ended: a crash
      step();
      std::this_thread::sleep_for(std::chrono::milliseconds(300 + pick(2500)));
      answerAlerts();
    }
    // Time for what is still on its way, then answer everything left.
    for (int i = 0; i < 120 && m_shown.size() < m_sent; ++i) {
      answerAlerts();
      std::this_thread::sleep_for(500ms);
    }
    return true;
  }
  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(m_random); }

  size_t sent() const { return m_sent; }
  size_t shown() const { return m_shown.size(); }
  size_t undelivered() const { return m_undelivered; }
  size_t drops() const { return m_drops; }
  size_t refusals() const { return m_refusals; }

 private:
  corva::test::SimProcess& m_sim;
  AppProcess& m_app;
  std::mt19937 m_random;
  std::string m_device;
  size_t m_sent = 0, m_undelivered = 0, m_drops = 0, m_refusals = 0;
  std::set<std::string> m_shown;
};

}  // namespace

int main(int argc, char** argv) {
  long minutes = 10;
  unsigned seed = static_cast<unsigned>(std::random_device{}());
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--minutes") minutes = std::strtol(argv[i + 1], nullptr, 10);
    if (arg == "--seed") seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
  }
  if (minutes < 1 || minutes > 120) {
    std::cerr << "usage: soak_bench [--minutes 1..120] [--seed S]\n";
    return 2;
  }
  setenv("CORVAMALL_STALL_MS", "100", 1);
  corva::test::SimProcess sim;
  if (!sim.started()) {
    std::cerr << "soak: the simulator did not start\n" << sim.output();
    return 1;
  }
  corva::test::TempDir dir;
  AppProcess app({.binary = CORVAMALL_PATH,
                  .dataDir = dir.path() + "/data",
                  .store = sim.storeUrl(),
                  .trustCert = sim.caFile().string(),
                  .extraArgs = {"--record-launches", "--push-service", sim.storeUrl() + "/pms/"}});
  if (!app.start()) {
    std::cerr << "soak: the app did not start\n" << app.log();
    return 1;
  }
  app.waitFor([](const json& s) { return s["root"] == "UITabBarController"; }, 60s);
  std::this_thread::sleep_for(5s);  // the splash and the permission notice
  app.send({{"cmd", "tap"}, {"title", "확인"}});
  const long startRss = residentKiB(app.pid(), "VmRSS:");

  Soak soak(sim, app, seed);
  const bool survived = soak.run(std::chrono::minutes(minutes));
  const long endRss = survived ? residentKiB(app.pid(), "VmRSS:") : -1;
  const long peak = survived ? residentKiB(app.pid(), "VmHWM:") : -1;
  size_t stalls = 0, longest = 0;
  std::istringstream log(app.log());
  for (std::string line; std::getline(log, line);) {
    const std::string mark = "corvamall: main loop stalled ";
    if (auto at = line.find(mark); at != std::string::npos) {
      ++stalls;
      longest = std::max<size_t>(longest, std::strtoul(line.c_str() + at + mark.size(), nullptr, 10));
    }
  }
  if (survived) app.send({{"cmd", "quit"}});
  const size_t lost = soak.sent() > soak.shown() ? soak.sent() - soak.shown() : 0;
  std::printf("soak: %ld min, seed %u\n", minutes, seed);
  std::printf("pushes sent %zu, shown %zu, lost %zu (not delivered at once: %zu)\n", soak.sent(),
              soak.shown(), lost, soak.undelivered());
  std::printf("stream drops %zu, store refusals %zu\n", soak.drops(), soak.refusals());
  std::printf("main-loop stalls over 100 ms: %zu (longest %zu ms)\n", stalls, longest);
  std::printf("UI process: %ld KiB resident at the start, %ld KiB at the end (peak %ld KiB)\n",
              startRss, endRss, peak);
  std::printf("crashes: %d\n", survived ? 0 : 1);
  return survived && lost == 0 ? 0 : 1;
}
