// Push to screen: the time from the simulated push service sending a push to its alert being
// drawn in the real app, with the app idle and while a page loads.
//
// The app runs against the simulator on loopback with a fresh data folder; once its home page
// has loaded, the permission notice is closed and its push channel is open, each push goes:
//   sent       this program's clock just before its control request asks the simulator to send
//              (POST /__sim/push on the plain-HTTP port, one kept-alive connection); so the
//              figure includes that request, the simulator's handling and its write of the event
//              on the app's TLS stream;
//   received   the push channel hands the event on (app line "PushChannel - push received");
//   presented  the message was looked up at the push service and its alert presented (app line
//              "AppDelegate::pushMessageReceived", the same call as the presentation);
//   shown      the renderer made the alert's widgets ("corvamall: alert shown");
//   drawn      the first frame painted after that, GdkFrameClock "after-paint" of the window
//              ("corvamall: alert drawn").
// "received", "shown" and "drawn" carry the app's CLOCK_MONOTONIC time in milliseconds, the
// clock this program reads (checked at start), so the pipe's delay is not in them; "presented"
// is an existing line without a time: the moment it arrived on the pipe. The pipe's delay of the
// stamped lines is printed, as the error of that one mark.
// Each alert is answered with "취소" through the automation socket before the next push.
//
// Conditions: idle (home page loaded, nothing happening), then while a page loads: a navigation
// to a page the simulator holds back (a fault delay), the push sent either while the page's
// answer is awaited or as soon as it commits (the engine parsing and drawing it), alternately.
//
// Needs a display and a session bus; it is not part of ctest:
//   xvfb-run -a dbus-run-session -- build/bench/push_bench [--pushes N] [--page-delay-ms MS]
//       [--seed S] [--each] [--app-log FILE]
// --each also prints every push's marks; --app-log writes the app's output there, each line
// after the moment it arrived. N pushes per condition (default 50, at most 200). Every
// wait has a deadline; the run stops by itself after at most 10 minutes.
#include <httplib.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "simProcess.h"
#include "support/automationClient.h"
#include "support/childProcess.h"

namespace {

using namespace corva::bench;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kAlertLimit = 10s;  // push sent to alert drawn
constexpr auto kRunLimit = 10min;  // the whole run
constexpr auto kSettle = 500ms;    // quiet time before an idle push
constexpr auto kFirstSettle = 3s;  // and before the first one
constexpr auto kTreeGrace = 10s;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double msOf(Clock::time_point t) { return ms(t.time_since_epoch()); }

// The app's stamps are CLOCK_MONOTONIC; the pipe's arrival times are steady_clock.
bool steadyIsMonotonic() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const double mono = static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
  return std::abs(msOf(Clock::now()) - mono) < 1.0;
}

struct Line {
  std::string text;
  Clock::time_point at;  // when it arrived on the pipe
};

// The app's output, read by a thread of its own so that the app never blocks on a full pipe and
// every line gets the moment it arrived, whatever this program is doing then.
class AppOutput {
 public:
  // `logPath`, when given, gets every line with the moment it arrived (monotonic ms).
  AppOutput(int fd, const std::string& logPath)
      : m_thread([this, fd, logPath] {
          std::FILE* log = logPath.empty() ? nullptr : std::fopen(logPath.c_str(), "w");
          LineReader reader(fd);
          while (!m_stop && !reader.ended()) {
            std::string seen;
            reader.waitFor("", Clock::now() + 200ms, seen,
                           [this, log](const std::string& text, Clock::time_point at) {
                             if (log) std::fprintf(log, "%.3f %s\n", msOf(at), text.c_str());
                             std::lock_guard lock(m_mutex);
                             m_lines.push_back({text, at});
                             m_wake.notify_all();
                           });
          }
          if (log) std::fclose(log);
        }) {}
  ~AppOutput() { stop(); }
  void stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }

  // Sees every line that is read, whichever wait reads it.
  void observe(std::function<void(const Line&)> observer) { m_observer = std::move(observer); }
  // Hands every line that arrives to `onLine`, in order, until one holds `marker` (answered) or
  // the deadline passes. An empty marker reads until the deadline.
  std::optional<Line> waitFor(const std::string& marker, Clock::time_point deadline,
                              const std::function<void(const Line&)>& onLine = nullptr) {
    std::unique_lock lock(m_mutex);
    for (;;) {
      while (!m_lines.empty()) {
        Line line = std::move(m_lines.front());
        m_lines.pop_front();
        m_recent.push_back(line.text);
        if (m_recent.size() > 200) m_recent.pop_front();
        lock.unlock();
        if (m_observer) m_observer(line);
        if (onLine) onLine(line);
        if (!marker.empty() && line.text.find(marker) != std::string::npos) return line;
        lock.lock();
      }
      if (m_wake.wait_until(lock, deadline) == std::cv_status::timeout && m_lines.empty()) {
        return std::nullopt;
      }
    }
  }
  // Reads for `d`, for the lines' sake.
  void pause(Clock::duration d) { waitFor("", Clock::now() + d); }
  std::string recent() {
    std::lock_guard lock(m_mutex);
    std::string out;
    for (const auto& l : m_recent) out += l + "\n";
    return out;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Line> m_lines;
  std::deque<std::string> m_recent;
  std::function<void(const Line&)> m_observer;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;  // last: it starts once the rest is made
};

// The app's automation socket, connected as soon as the app offers it.
class Automation {
 public:
  bool connect(const std::string& path, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      if (m_client.connect(path)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::optional<json> send(const json& request, std::chrono::milliseconds timeout = 10s) {
    return m_client.send(request, timeout);
  }
  bool ok(const json& request) { return send(request).value_or(json())["ok"] == true; }
  json state() { return send({{"cmd", "state"}}).value_or(json()); }

 private:
  corva::test::AutomationClient m_client;
};

// The number after "(" in a stamped line: the app's monotonic milliseconds.
std::optional<double> stampOf(const std::string& line) {
  const size_t open = line.rfind('(');
  if (open == std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(line.c_str() + open + 1, &end);
  if (end == line.c_str() + open + 1) return std::nullopt;
  return v;
}

// Whether `line` holds `key` followed by exactly `value` (not a longer number).
bool holdsNumber(const std::string& line, const std::string& key, long value) {
  const std::string text = key + std::to_string(value);
  for (size_t at = line.find(text); at != std::string::npos; at = line.find(text, at + 1)) {
    const size_t after = at + text.size();
    if (after == line.size() || !std::isdigit(static_cast<unsigned char>(line[after]))) return true;
  }
  return false;
}

// One push's marks, in ms after it was sent; absent when the line never came.
struct Push {
  bool drawn = false;
  std::optional<double> answered, received, presented, shown, drawnAt;
  std::vector<double> pipeDelays;  // arrival minus stamp of its stamped lines
  std::string phase;               // what the page was doing when it was sent
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

class Bench {
 public:
  Bench(corva::test::SimProcess& sim, const std::string& dataDir, std::string appLog,
        Clock::time_point runDeadline)
      : m_sim(sim),
        m_dataDir(dataDir),
        m_appLog(std::move(appLog)),
        m_control(sim.beaconBase()),
        m_runDeadline(runDeadline) {
    m_control.set_keep_alive(true);
    // Without it the request's body waits for the ACK of its headers: 40 ms of delayed ACK.
    m_control.set_tcp_nodelay(true);
    m_control.set_connection_timeout(5, 0);
    m_control.set_read_timeout(5, 0);
    m_control.set_write_timeout(5, 0);
  }
  ~Bench() { stopApp(); }

  bool startApp() {
    const std::string socket = m_dataDir + ".sock";
    m_app = spawn({CORVAMALL_PATH, "--data-dir", m_dataDir, "--automation", socket, "--store",
                   m_sim.storeUrl(), "--trust-cert", m_sim.caFile().string(), "--push-service",
                   m_sim.storeUrl() + "/pms/"});
    if (m_app.pid < 0) return fail("cannot start " CORVAMALL_PATH);
    m_output = std::make_unique<AppOutput>(m_app.out, m_appLog);
    m_output->observe([this](const Line& line) {
      if (!holdsNumber(line.text, "pushbench=", m_load.page)) return;
      if (line.text.find("1. didCommitNavigation url:") != std::string::npos)
        m_load.committed = true;
      if (line.text.find("2. didFinishNavigation url:") != std::string::npos)
        m_load.finished = true;
    });
    if (!m_automation.connect(socket, Clock::now() + 30s)) return fail("no automation socket");
    auto shown = [](const json& s) {
      return s["views"].dump().find("permissionNotiPopup") != std::string::npos;
    };
    if (!waitState([](const json& s) { return s["root"] == "UITabBarController"; }, 60s)) {
      return fail("the container never came");
    }
    // The one-time permission notice over the container has its own "확인".
    if (!waitState(shown, 30s) || !m_automation.ok({{"cmd", "tap"}, {"title", "확인"}}) ||
        !waitState([&](const json& s) { return !shown(s); }, 10s)) {
      return fail("the permission notice did not come and go");
    }
    if (!waitState([](const json& s) { return s["push"]["ready"] == true; }, 30s)) {
      return fail("the push client never got ready");
    }
    const auto until = Clock::now() + 30s;
    while (Clock::now() < until &&
           (control("GET", "/__sim/push")["streams"] != 1 || !homeLoaded())) {
      m_output->pause(100ms);
    }
    json push = control("GET", "/__sim/push");
    if (push["streams"] != 1 || push["devices"].empty()) return fail("no push stream open");
    if (!homeLoaded()) return fail("the home page did not load");
    m_device = push["devices"][0].value("deviceId", "");
    return true;
  }

  void stopApp() {
    if (m_app.pid < 0) return;
    m_automation.send({{"cmd", "quit"}}, 5s);
    // The reading thread drains the pipe while the tree ends; it stops at the pipe's end.
    Child ending{m_app.pid, -1};
    endAndReap(ending, m_sim.pid(), kTreeGrace);
    if (m_output) m_output->stop();
    close(m_app.out);
    m_app = {};
  }

  // The idle condition: nothing else happens around each push.
  std::vector<Push> idle(int pushes) {
    std::vector<Push> out;
    for (int i = 0; i < pushes && Clock::now() < m_runDeadline; ++i) {
      // The start's last work (the notice's leaving, the page's images) ends first.
      m_output->pause(i == 0 ? kFirstSettle : kSettle);
      out.push_back(pushOnce(""));
      if (!dismiss()) break;
    }
    return out;
  }

  // Each push while a page loads: the simulator holds the page's answer back for `delay`; the
  // push goes at a random moment of that wait (even pushes) or as soon as the page commits (odd).
  std::vector<Push> whileLoading(int pushes, Clock::duration delay, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Push> out;
    const long delayMs = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
    for (int i = 0; i < pushes && Clock::now() < m_runDeadline; ++i) {
      const long page = ++m_pages;
      json fault = control("POST", "/__sim/faults",
                           {{"path", "/estore/kr/ko/event"}, {"delayMs", delayMs}, {"times", 1}});
      if (!fault.is_object() || fault.value("ok", false) != true) {
        fail("the simulator took no fault: " + fault.dump());
        break;
      }
      const std::string url =
          m_sim.storeUrl() + "/estore/kr/ko/event?pushbench=" + std::to_string(page);
      m_load = {page, false, false};
      const bool& committed = m_load.committed;
      const bool& finished = m_load.finished;
      m_output->pause(kSettle);
      if (!m_automation.ok({{"cmd", "open"}, {"url", url}})) {
        fail("the app did not take the page");
        break;
      }
      std::optional<Line> started;
      for (auto until = Clock::now() + 10s; !started && Clock::now() < until;) {
        started = m_output->waitFor("0. didStartProvisionalNavigation url:", until);
        if (started && !holdsNumber(started->text, "pushbench=", page)) started.reset();
      }
      if (!started) {
        fail("the page's navigation never started");
        break;
      }
      const bool atCommit = i % 2 == 1;
      if (atCommit) {
        for (auto until = Clock::now() + delay + 10s; !committed && Clock::now() < until;) {
          m_output->waitFor("1. didCommitNavigation url:", until);
        }
      } else {
        const auto at = started->at + std::chrono::milliseconds(std::uniform_int_distribution<long>(
                                          delayMs / 10, delayMs * 8 / 10)(random));
        m_output->waitFor("", at);
      }
      const std::string phase = finished    ? "page finished"
                                : committed ? "page committed, drawing"
                                            : "page's answer awaited";
      Push push = pushOnce(phase);
      out.push_back(push);
      if (!dismiss()) break;
      for (auto until = Clock::now() + delay + 15s; !finished && Clock::now() < until;) {
        m_output->waitFor("2. didFinishNavigation url:", until);
      }
      if (!finished) {
        fail("the page never finished loading");
        break;
      }
    }
    return out;
  }

  const std::string& error() const { return m_error; }

 private:
  // Sends one push and follows it to the screen.
  Push pushOnce(const std::string& phase) {
    Push push;
    push.phase = phase;
    const std::string title = "pushbench-" + std::to_string(++m_sent);
    const auto sent = Clock::now();
    json answer =
        control("POST", "/__sim/push",
                {{"device", m_device},
                 {"title", title},
                 {"text", "push to screen"},
                 {"link", "/estore/kr/ko/event?pushbench-push=" + std::to_string(m_sent)}});
    push.answered = ms(Clock::now() - sent);
    if (answer.value("delivered", 0) != 1 || !answer["msgIds"].is_array() ||
        answer["msgIds"].empty()) {
      m_error = "the simulator did not deliver: " + answer.dump();
      return push;
    }
    const long msgId = answer["msgIds"][0].get<long>();
    const double sentMs = msOf(sent);
    auto stamped = [&](const Line& line, std::optional<double>& mark) {
      auto stamp = stampOf(line.text);
      if (!stamp || *stamp < sentMs || mark) return;  // an earlier push's line
      mark = *stamp - sentMs;
      push.pipeDelays.push_back(msOf(line.at) - *stamp);
    };
    const std::function<void(const Line&)> follow = [&](const Line& l) {
      if (l.text.find("PushChannel - push received (") != std::string::npos) {
        stamped(l, push.received);
      } else if (l.text.find("AppDelegate::pushMessageReceived - tag:didReceive") !=
                     std::string::npos &&
                 holdsNumber(l.text, "msgId:", msgId)) {
        push.presented = ms(l.at - sent);
      } else if (l.text.find("corvamall: alert shown (") != std::string::npos) {
        stamped(l, push.shown);
      } else if (l.text.find("corvamall: alert drawn (") != std::string::npos) {
        stamped(l, push.drawnAt);
      }
    };
    const auto until = sent + kAlertLimit;
    while (!push.drawnAt && m_output->waitFor("corvamall: alert drawn (", until, follow)) {
    }
    push.drawn = push.drawnAt && push.presented;
    return push;
  }

  // Answers the push's alert with "취소" and waits until it is gone.
  bool dismiss() {
    const auto until = Clock::now() + 10s;
    while (Clock::now() < until) {
      json s = m_automation.state();
      if (s.is_object() && s["alerts"].empty()) return true;
      m_automation.send({{"cmd", "tap"}, {"title", "취소"}});
      m_output->pause(50ms);
    }
    return fail("an alert stayed on screen");
  }

  bool homeLoaded() {
    auto answer = m_automation.send(
        {{"cmd", "eval"}, {"js", "location.pathname + ' ' + document.readyState"}});
    return answer && (*answer)["ok"] == true && (*answer)["value"] == "/estore/kr/ko complete";
  }

  bool waitState(const std::function<bool(const json&)>& predicate, Clock::duration limit) {
    for (const auto until = Clock::now() + limit; Clock::now() < until;) {
      json s = m_automation.state();
      if (s.is_object() && predicate(s)) return true;
      m_output->pause(100ms);
    }
    return false;
  }

  json control(const std::string& method, const std::string& path, const json& body = {}) {
    auto r = method == "GET" ? m_control.Get(path.c_str())
                             : m_control.Post(path.c_str(), body.dump(), "application/json");
    return r ? json::parse(r->body, nullptr, false) : json();
  }

  bool fail(const std::string& why) {
    if (m_error.empty()) {
      m_error = why + "\nthe app's last lines:\n" + (m_output ? m_output->recent() : "");
    }
    return false;
  }

  corva::test::SimProcess& m_sim;
  std::string m_dataDir;
  std::string m_appLog;
  httplib::Client m_control;
  Clock::time_point m_runDeadline;
  Child m_app;
  std::unique_ptr<AppOutput> m_output;
  Automation m_automation;
  std::string m_device;
  std::string m_error;
  long m_sent = 0;
  long m_pages = 0;
  // The page being loaded, from the app's navigation lines.
  struct Load {
    long page = 0;
    bool committed = false, finished = false;
  } m_load;
};

void printRow(const char* label, const std::vector<double>& v) {
  if (v.empty()) {
    std::printf("  %-46s %8s\n", label, "-");
    return;
  }
  std::printf("  %-46s %8.1f %8.1f %8.1f %8.1f\n", label, median(v), percentile(v, 0.95),
              *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
}

// Every push's marks (ms after it was sent), for finding what an outlier spent its time on.
void printEach(const char* condition, const std::vector<Push>& pushes) {
  auto cell = [](const std::optional<double>& v) {
    char text[16] = "-";
    if (v) std::snprintf(text, sizeof text, "%.1f", *v);
    return std::string(text);
  };
  std::printf("\n%s, each push (ms after sent):\n  %4s %9s %9s %9s %9s  %s\n", condition, "#",
              "received", "presented", "shown", "drawn", "page");
  for (size_t i = 0; i < pushes.size(); ++i) {
    const Push& p = pushes[i];
    std::printf("  %4zu %9s %9s %9s %9s  %s\n", i + 1, cell(p.received).c_str(),
                cell(p.presented).c_str(), cell(p.shown).c_str(), cell(p.drawnAt).c_str(),
                p.phase.c_str());
  }
}

void report(const char* condition, const std::vector<Push>& pushes) {
  std::vector<double> total, toReceived, toPresented, toShown, toDrawn, answered, pipe;
  size_t drawn = 0;
  for (const Push& p : pushes) {
    if (p.answered) answered.push_back(*p.answered);
    pipe.insert(pipe.end(), p.pipeDelays.begin(), p.pipeDelays.end());
    if (!p.drawn) continue;
    ++drawn;
    total.push_back(*p.drawnAt);
    if (p.received) toReceived.push_back(*p.received);
    if (p.received && p.presented) toPresented.push_back(*p.presented - *p.received);
    if (p.presented && p.shown) toShown.push_back(*p.shown - *p.presented);
    if (p.shown) toDrawn.push_back(*p.drawnAt - *p.shown);
  }
  std::printf("\n%s: %zu pushes sent, %zu alerts drawn\n", condition, pushes.size(), drawn);
  std::printf("  %-46s %8s %8s %8s %8s\n", "(ms)", "median", "p95", "min", "max");
  printRow("push sent -> alert drawn", total);
  std::printf("  where the time goes:\n");
  printRow("  sent -> received on the push channel", toReceived);
  printRow("  received -> message looked up, presented", toPresented);
  printRow("  presented -> alert's widgets made", toShown);
  printRow("  widgets made -> first frame painted", toDrawn);
  std::printf("  for reference:\n");
  printRow("  control request answered (after sent)", answered);
  printRow("  pipe delay of the stamped lines", pipe);
}

}  // namespace

int main(int argc, char** argv) {
  int pushes = 50;
  long pageDelayMs = 1500;
  unsigned seed = std::random_device{}();
  bool each = false;
  std::string appLog;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto at = std::find(args.begin(), args.end(), "--each"); at != args.end()) {
    each = true;
    args.erase(at);
  }
  for (size_t i = 0; i < args.size(); i += 2) {
    const std::string& arg = args[i];
    if (i + 1 == args.size()) {
      pushes = 0;
    } else if (arg == "--pushes") {
      pushes = std::atoi(args[i + 1].c_str());
    } else if (arg == "--page-delay-ms") {
      pageDelayMs = std::atol(args[i + 1].c_str());
    } else if (arg == "--app-log") {
      appLog = args[i + 1];
    } else if (arg == "--seed") {
      seed = static_cast<unsigned>(std::strtoul(args[i + 1].c_str(), nullptr, 10));
    } else {
      pushes = 0;
    }
  }
  if (pushes < 1 || pushes > 200 || pageDelayMs < 200 || pageDelayMs > 5000) {
    std::fprintf(stderr,
                 "usage: push_bench [--pushes 1..200] [--page-delay-ms 200..5000] [--seed S] "
                 "[--each] [--app-log FILE]\n");
    return 2;
  }
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "push_bench needs a display: xvfb-run -a dbus-run-session -- %s\n",
                 argv[0]);
    return 2;
  }
  if (!steadyIsMonotonic()) {
    std::fprintf(stderr, "push_bench: steady_clock is not CLOCK_MONOTONIC here\n");
    return 1;
  }
  const auto runDeadline = Clock::now() + kRunLimit;
  // WebKit's helper processes outlive the UI process briefly; they come back to us to be reaped.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  corva::test::SimProcess sim;
  if (!sim.started()) {
    std::fprintf(stderr, "push_bench: the simulator did not start\n%s", sim.output().c_str());
    return 1;
  }
  char folder[] = "/tmp/corvamall-push-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  std::vector<Push> idle, loading;
  std::string error;
  {
    Bench bench(sim, std::string(folder) + "/data", appLog, runDeadline);
    if (bench.startApp()) {
      idle = bench.idle(pushes);
      if (bench.error().empty()) {
        loading = bench.whileLoading(pushes, std::chrono::milliseconds(pageDelayMs), seed);
      }
    }
    error = bench.error();
  }
  std::filesystem::remove_all(folder);
  std::printf("push to screen: %d pushes per condition, page held back %ld ms, seed %u\n", pushes,
              pageDelayMs, seed);
  report("idle (home page loaded, nothing happening)", idle);
  report("while a page loads (all)", loading);
  for (const char* phase : {"page's answer awaited", "page committed, drawing", "page finished"}) {
    std::vector<Push> some;
    std::copy_if(loading.begin(), loading.end(), std::back_inserter(some),
                 [&](const Push& p) { return p.phase == phase; });
    if (some.empty()) continue;
    report((std::string("while a page loads, sent with the ") + phase).c_str(), some);
  }
  if (each) {
    printEach("idle", idle);
    printEach("while a page loads", loading);
  }
  if (!error.empty()) std::fprintf(stderr, "\npush_bench: %s\n", error.c_str());
  const auto allDrawn = [](const std::vector<Push>& v) {
    return std::all_of(v.begin(), v.end(), [](const Push& p) { return p.drawn; });
  };
  const bool complete = error.empty() && idle.size() == static_cast<size_t>(pushes) &&
                        loading.size() == static_cast<size_t>(pushes) && allDrawn(idle) &&
                        allDrawn(loading);
  return complete ? 0 : 1;
}
