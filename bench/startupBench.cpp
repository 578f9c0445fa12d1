// Start-up of the real app against a bare WebKitGTK window, side by side in one run.
//
// Both load the store's home page from the simulator on loopback, each start in a fresh data
// folder (no cookies, no cache, no cached splash: a first start). Neither pays a failed first
// load for the simulator's certificate: the app accepts it from its gate's requests, the bare
// window is handed it (--server-cert), as a host the system trusts would be. Measured per start:
//   - time from fork() to the first finished load of the home page: for the app its log line
//     "2. didFinishNavigation url:<home>" (the intro's splash request, image download and version
//     check come first, as on every start); for the bare window its "finished" line;
//   - memory at that moment, from /proc/PID/status of every process of the tree: the UI
//     process's peak resident set (VmHWM), and the sum of the peaks of all processes of the tree
//     (the UI process, WebKit's network process, its web process and the bwrap wrappers around
//     it). Shared pages count once per process, and the peaks need not coincide, so the sum is an
//     upper bound. (wait4's ru_maxrss is not used: a process reaped by a wrapper lends its peak
//     to the wrapper's figure, which would count the web process several times.)
// Afterwards SIGTERM ends the app (the bare window ends by itself); this program is the
// subreaper of the whole tree and reaps every process of it before the next start.
//
// Needs a display and a session bus; it is not part of ctest:
//   xvfb-run -a dbus-run-session -- build/bench/startup_bench [--reps N] [--timeline]
// --timeline also prints the app's start-up milestones (medians, ms after process start).
// N repetitions of each (default 5, at most 20), interleaved in random order; every start is
// bounded by 60 seconds. Prints medians and the ratios app / bare.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/childProcess.h"
#include "support/ratioReport.h"

namespace {

using namespace corva::bench;
using Clock = std::chrono::steady_clock;
constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kTreeGrace = std::chrono::seconds(10);

struct TreeMemory {
  long uiPeakKiB = 0;
  long treePeakKiB = 0;
  int processes = 0;
};

// "VmHWM:" of /proc/PID/status in KiB, 0 when the process is gone.
long peakKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

TreeMemory treeMemory(pid_t root) {
  const std::map<pid_t, pid_t> parent = parents();
  TreeMemory m;
  for (const auto& [pid, ppid] : parent) {
    pid_t up = pid;
    for (int depth = 0; depth < 32 && up > 1 && up != root; ++depth) {
      auto found = parent.find(up);
      up = found == parent.end() ? 0 : found->second;
    }
    if (up != root) continue;
    const long peak = peakKiB(pid);
    if (pid == root) m.uiPeakKiB = peak;
    m.treePeakKiB += peak;
    ++m.processes;
  }
  return m;
}

struct Start {
  bool ok = false;
  std::string error;
  double seconds = 0;
  long uiPeakKiB = 0;
  long treePeakKiB = 0;  // sum over every process of the tree
  int processes = 0;
  std::map<std::string, double> milestones;  // label → ms after fork, first time it was seen
};

// The app's start-up timeline: a milestone is the first line holding its marker (for the
// stored image, the last before the finish: the downloaded splash). Process start is the fork
// (0 ms).
const std::vector<std::pair<std::string, std::string>> kMilestones = {
    {"window mapped", "corvamall: window mapped"},
    {"intro shown", ">>>>> IntroViewController::init"},
    {"splash-version answer", "statusCode:"},
    {"image stored", "splash image stored"},
    {"version answer", "[VersionManager] installed"},
    {"container created", ">>>>> mainView::init"},
    {"web process ready", "corvamall-frame-guard: web process ready"},
    {"first request of the home page", "0. didStartProvisionalNavigation url:"},
    {"first commit", "1. didCommitNavigation url:"},
    {"finish", "2. didFinishNavigation url:"},
};

pid_t g_simPid = -1;

// Runs one start: `argv` until a line holds `marker`; `stopAfter` sends SIGTERM then (the app
// keeps running, the bare window ends by itself). Collects the whole tree before it answers.
Start runOnce(const std::vector<std::string>& argv, const std::string& marker, bool stopAfter) {
  Start result;
  const auto began = Clock::now();
  Child child = spawn(argv);
  if (child.pid < 0) {
    result.error = "cannot start " + argv[0];
    return result;
  }
  std::string seen;
  auto finished = waitForLine(child.out, marker, began + kStartLimit, seen,
                              [&](const std::string& line, Clock::time_point at) {
                                for (const auto& [label, text] : kMilestones) {
                                  if (line.find(text) == std::string::npos) continue;
                                  const double ms =
                                      std::chrono::duration<double, std::milli>(at - began).count();
                                  // The packaged splash is cached first; the downloaded one is the
                                  // mark.
                                  if (label == "image stored") {
                                    result.milestones[label] = ms;
                                  } else {
                                    result.milestones.try_emplace(label, ms);
                                  }
                                }
                              });
  if (finished) {
    result.ok = true;
    result.seconds = std::chrono::duration<double>(*finished - began).count();
    const TreeMemory memory = treeMemory(child.pid);
    result.uiPeakKiB = memory.uiPeakKiB;
    result.treePeakKiB = memory.treePeakKiB;
    result.processes = memory.processes;
  } else {
    result.error = "no \"" + marker + "\" from " + argv[0] + "; it wrote:\n" + seen;
  }
  if (stopAfter || !finished) kill(child.pid, finished ? SIGTERM : SIGKILL);

  // Drain the output so that nothing blocks on a full pipe, and reap the UI process.
  const auto treeDeadline = Clock::now() + kTreeGrace;
  int status = 0;
  bool reaped = false;
  while (!reaped) {
    char buf[8192];
    pollfd p{child.out, POLLIN, 0};
    if (poll(&p, 1, 20) > 0 && read(child.out, buf, sizeof buf) <= 0) {
      close(child.out);
      child.out = -1;
    }
    reaped = waitpid(child.pid, &status, WNOHANG) == child.pid;
    if (!reaped && Clock::now() > treeDeadline) kill(child.pid, SIGKILL);
    if (child.out < 0 && !reaped) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (child.out >= 0) close(child.out);

  // The web and network processes were re-parented to this process when the UI process ended.
  for (;;) {
    std::vector<pid_t> rest = childrenOfThisProcess(g_simPid);
    if (rest.empty()) break;
    const bool late = Clock::now() > treeDeadline;
    for (pid_t pid : rest) {
      if (late) kill(pid, SIGKILL);
      waitpid(pid, &status, late ? 0 : WNOHANG);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return result;
}

struct Setup {
  std::string storeUrl;
  std::string caFile;
  std::string serverCertFile;  // the simulator's own certificate
  std::filesystem::path root;  // temporary folder of this run
  std::string homeUrl() const { return storeUrl + "/estore/kr/ko?uiel=Mobile&isAppConnect=Y"; }
};
Setup g_setup;

std::string freshDir(const char* name) {
  static int counter = 0;
  auto dir = g_setup.root / (std::string(name) + "-" + std::to_string(++counter));
  std::filesystem::create_directories(dir);
  return dir.string();
}

void report(benchmark::State& state, const Start& start) {
  if (!start.ok) {
    state.SkipWithError(start.error.c_str());
    return;
  }
  state.SetIterationTime(start.seconds);
  state.counters["ui_MiB"] = start.uiPeakKiB / 1024.0;
  state.counters["tree_MiB"] = start.treePeakKiB / 1024.0;
  state.counters["procs"] = start.processes;
}

// Every app start's milestones, for the timeline.
std::vector<std::map<std::string, double>> g_appTimelines;

void BM_AppStart(benchmark::State& state) {
  for (auto _ : state) {
    const std::string data = freshDir("app");
    Start start = runOnce({CORVAMALL_PATH, "--data-dir", data, "--store", g_setup.storeUrl,
                           "--trust-cert", g_setup.caFile},
                          "2. didFinishNavigation url:" + g_setup.homeUrl(), true);
    if (start.ok) g_appTimelines.push_back(start.milestones);
    report(state, start);
    std::filesystem::remove_all(data);
  }
}

void BM_BareWebViewStart(benchmark::State& state) {
  for (auto _ : state) {
    const std::string data = freshDir("bare");
    Start start = runOnce({BARE_WEBVIEW_PATH, "--data-dir", data, "--trust-cert", g_setup.caFile,
                           "--server-cert", g_setup.serverCertFile, g_setup.homeUrl()},
                          "bare_webview: finished " + g_setup.homeUrl(), false);
    report(state, start);
    std::filesystem::remove_all(data);
  }
}

// Medians (or the single result) of time and counters, by benchmark name.
class MedianCollector : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    double ms = 0;
    std::map<std::string, double> counters;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!corva::bench::isReportedResult(run)) continue;
      Figures& f = figures[run.run_name.function_name];
      f.ms = run.GetAdjustedRealTime();  // the unit is milliseconds
      for (const auto& [name, counter] : run.counters) f.counters[name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, Figures> figures;
};

// Starts the simulator on a free loopback port; answers false when it does not come up.
bool startSimulator() {
  const std::string certs = (g_setup.root / "certs").string();
  Child sim = spawn({STORE_SIM_PATH, "--port", "0", "--cert-dir", certs});
  if (sim.pid < 0) return false;
  g_simPid = sim.pid;
  std::string seen;
  if (!waitForLine(sim.out, "https://", Clock::now() + std::chrono::seconds(20), seen)) {
    std::fprintf(stderr, "startup_bench: the simulator did not start:\n%s", seen.c_str());
    return false;
  }
  g_setup.storeUrl = seen.substr(seen.find("https://"));
  g_setup.storeUrl = g_setup.storeUrl.substr(0, g_setup.storeUrl.find('\n'));
  g_setup.caFile = certs + "/ca.pem";
  g_setup.serverCertFile = certs + "/server.pem";
  // The simulator's output is not read again; a full pipe must not stall it.
  int flags = fcntl(sim.out, F_GETFL);
  fcntl(sim.out, F_SETFL, flags | O_NONBLOCK);
  std::thread([fd = sim.out] {
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, -1) < 0) return;
      ssize_t n = read(fd, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EAGAIN)) return;
    }
  }).detach();
  return true;
}

void stopSimulator() {
  if (g_simPid <= 0) return;
  kill(g_simPid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 250 && waitpid(g_simPid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (waitpid(g_simPid, &status, WNOHANG) == 0) {
    kill(g_simPid, SIGKILL);
    waitpid(g_simPid, &status, 0);
  }
  g_simPid = -1;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Medians of each milestone over the app's starts (ms after fork); a milestone missing from a
// start is reported with the number of starts that had it.
void printTimeline(int reps) {
  std::printf("\nApp start-up timeline, medians of %d starts (ms after process start):\n", reps);
  std::printf("  %-34s %8.1f\n", "process start", 0.0);
  for (const auto& [label, marker] : kMilestones) {
    std::vector<double> at;
    for (const auto& starts : g_appTimelines) {
      if (auto found = starts.find(label); found != starts.end()) at.push_back(found->second);
    }
    if (at.empty()) {
      std::printf("  %-34s %8s  (never seen)\n", label.c_str(), "-");
    } else if (at.size() < g_appTimelines.size()) {
      std::printf("  %-34s %8.1f  (in %zu of %zu starts)\n", label.c_str(), median(at), at.size(),
                  g_appTimelines.size());
    } else {
      std::printf("  %-34s %8.1f\n", label.c_str(), median(at));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 5;
  bool timeline = false;
  std::vector<char*> args{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
      reps = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--timeline") == 0) {
      timeline = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  if (reps < 1 || reps > 20) {
    std::fprintf(stderr, "startup_bench: --reps takes 1 to 20\n");
    return 2;
  }
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "startup_bench needs a display: xvfb-run -a dbus-run-session -- %s\n",
                 argv[0]);
    return 2;
  }
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

  char tmpl[] = "/tmp/corvamall-startup-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_setup.root = tmpl;
  // WebKit's helper processes outlive the UI process briefly; they come back to us to be reaped.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  if (!startSimulator()) {
    stopSimulator();
    std::filesystem::remove_all(g_setup.root);
    return 1;
  }
  std::printf("store simulator: %s\nhome page: %s\n", g_setup.storeUrl.c_str(),
              g_setup.homeUrl().c_str());

  for (auto [name, fn] : {std::pair{"BM_AppStart", &BM_AppStart},
                          std::pair{"BM_BareWebViewStart", &BM_BareWebViewStart}}) {
    benchmark::RegisterBenchmark(name, fn)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(reps)
        ->ReportAggregatesOnly(false);
  }
  MedianCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  stopSimulator();
  std::filesystem::remove_all(g_setup.root);

  const auto app = collector.figures.find("BM_AppStart");
  const auto bare = collector.figures.find("BM_BareWebViewStart");
  if (app == collector.figures.end() || bare == collector.figures.end()) return 1;
  std::printf("\nMedians of %d starts each (fresh data folder, loopback simulator):\n", reps);
  std::printf("%-46s %10s %10s %8s\n", "", "app", "bare", "ratio");
  auto row = [](const char* label, double a, double b) {
    std::printf("%-46s %10.1f %10.1f %7.2fx\n", label, a, b, b > 0 ? a / b : 0.0);
  };
  row("start to first home-page load (ms)", app->second.ms, bare->second.ms);
  row("peak RSS (VmHWM), UI process (MiB)", app->second.counters["ui_MiB"],
      bare->second.counters["ui_MiB"]);
  row("sum of VmHWM, all processes of the tree (MiB)", app->second.counters["tree_MiB"],
      bare->second.counters["tree_MiB"]);
  std::printf("processes in the tree: app %.0f, bare %.0f\n", app->second.counters["procs"],
              bare->second.counters["procs"]);
  if (timeline) printTimeline(reps);
  return 0;
}
