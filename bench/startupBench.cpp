// Start-up of the real app against a bare WebKitGTK window, side by side in one run.
//
// Both load the store's home page from the simulator on loopback. Two kinds of start each:
//   - a first start: a fresh data folder (no cookies, no cache, no cached splash);
//   - a warm start: the data folder of the previous warm start of the same program (the app's
//     splash, settings and both engines' caches are there, as on most days' starts).
// Neither pays a failed first load for the simulator's certificate: the app accepts it from its
// gate's requests, the bare window is handed it (--server-cert), as a host the system trusts
// would be. Measured per start:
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
//   xvfb-run -a dbus-run-session -- build/bench/startup_bench [--runs N] [--starts N] [--timeline]
// N runs (default 3, at most 10) of M starts of each kind (default 9, at most 20), the four
// kinds interleaved in random order; every start is bounded by 60 seconds. Prints each run's
// medians and ratios app / bare, then those of all runs' starts together; --timeline adds the
// start-up milestones of both programs (medians, ms after process start) for both kinds of start.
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
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/childProcess.h"

namespace {

using namespace corva::bench;
using Clock = std::chrono::steady_clock;
constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kTreeGrace = std::chrono::seconds(10);

struct TreeMemory {
  long uiPeakKiB = 0;
  long treePeakKiB = 0;
  int processes = 0;
  double uiCpuMs = 0;    // user + system time of the UI process so far
  double treeCpuMs = 0;  // of every process of the tree
  double webCpuMs = 0;   // WebKit's web processes
};

// User + system CPU time of a process so far (/proc/PID/stat), 0 when it is gone.
double cpuMs(pid_t pid, std::string* name) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The name is in parentheses and may hold spaces; the fields after it are space-separated.
  const size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return 0;
  *name = text.substr(open + 1, close - open - 1);
  std::vector<std::string> fields;
  std::string field;
  for (std::istringstream rest(text.substr(close + 2)); rest >> field;) fields.push_back(field);
  // utime and stime are the 14th and 15th fields of the line, the 12th and 13th after the name.
  if (fields.size() < 13) return 0;
  const double ticks = std::atof(fields[11].c_str()) + std::atof(fields[12].c_str());
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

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
    std::string name;
    const double cpu = cpuMs(pid, &name);
    if (pid == root) {
      m.uiPeakKiB = peak;
      m.uiCpuMs = cpu;
    }
    if (name.find("WebProc") != std::string::npos) m.webCpuMs += cpu;
    m.treeCpuMs += cpu;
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
  double uiCpuMs = 0, webCpuMs = 0, treeCpuMs = 0;
  std::map<std::string, double> milestones;  // label → ms after fork, first time it was seen
};

// The start-up timeline: a milestone is the first line holding its marker, the app's or the
// bare window's (for the stored image, the last before the finish: the downloaded splash).
// Process start is the fork (0 ms).
struct Milestone {
  std::string label, app, bare;  // no marker: the program has no such step
};
const std::vector<Milestone> kMilestones = {
    {"GTK ready", "corvamall: GTK ready", "bare_webview: GTK ready"},
    {"engine started", "corvamall: engine started", "bare_webview: engine started"},
    {"intro shown", ">>>>> IntroViewController::init", ""},
    {"window mapped", "corvamall: window mapped", "bare_webview: window mapped"},
    {"splash-version answer", "statusCode:", ""},
    {"image stored", "splash image stored", ""},
    {"version answer", "[VersionManager] installed", ""},
    {"container created", ">>>>> mainView::init", ""},
    {"web process ready", "corvamall-frame-guard: web process ready", ""},
    {"navigation policy asked", "decidePolicyForNavigationAction - url:", ""},
    {"first request of the home page", "0. didStartProvisionalNavigation url:",
     "bare_webview: started"},
    {"first commit", "1. didCommitNavigation url:", "bare_webview: committed"},
    {"finish", "2. didFinishNavigation url:", "bare_webview: finished"},
};

pid_t g_simPid = -1;

// Runs one start: `argv` until a line holds `marker`, then ends it and collects the whole tree
// before it answers.
Start runOnce(const std::vector<std::string>& argv, const std::string& marker) {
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
                                for (const auto& [label, app, bare] : kMilestones) {
                                  const std::string& text = argv[0] == CORVAMALL_PATH ? app : bare;
                                  if (text.empty() || line.find(text) == std::string::npos) continue;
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
    result.uiCpuMs = memory.uiCpuMs;
    result.webCpuMs = memory.webCpuMs;
    result.treeCpuMs = memory.treeCpuMs;
  } else {
    result.error = "no \"" + marker + "\" from " + argv[0] + "; it wrote:\n" + seen;
  }
  endAndReap(child, g_simPid, kTreeGrace);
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

// One start of the app or of the bare window in `data`: a fresh folder for a first start, the
// folder of the previous start of the same kind for a warm one.
Start startApp(const std::string& data) {
  return runOnce({CORVAMALL_PATH, "--data-dir", data, "--store", g_setup.storeUrl, "--trust-cert",
                  g_setup.caFile},
                 "2. didFinishNavigation url:" + g_setup.homeUrl());
}

Start startBare(const std::string& data) {
  return runOnce({BARE_WEBVIEW_PATH, "--data-dir", data, "--trust-cert", g_setup.caFile,
                  "--server-cert", g_setup.serverCertFile, g_setup.homeUrl()},
                 "bare_webview: finished " + g_setup.homeUrl());
}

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
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The four kinds of start, measured in one interleaved series.
enum Kind { kAppFirst, kBareFirst, kAppWarm, kBareWarm, kKinds };
using Timelines = std::vector<std::map<std::string, double>>;

// Medians of each milestone over each kind's starts (ms after fork); "-" where the program has
// no such step, the count where only some starts had it.
void printTimelines(const Timelines (&timelines)[kKinds]) {
  std::printf("\nStart-up timeline, medians (ms after process start):\n");
  std::printf("  %-32s %16s %16s %16s %16s\n", "", "app, first", "bare, first", "app, warm",
              "bare, warm");
  for (const Milestone& m : kMilestones) {
    std::printf("  %-32s", m.label.c_str());
    for (int k = 0; k < kKinds; ++k) {
      std::vector<double> at;
      for (const auto& start : timelines[k]) {
        if (auto found = start.find(m.label); found != start.end()) at.push_back(found->second);
      }
      char cell[32] = "-";
      if (at.size() == timelines[k].size() && !at.empty()) {
        std::snprintf(cell, sizeof cell, "%.1f", median(at));
      } else if (!at.empty()) {
        std::snprintf(cell, sizeof cell, "%.1f (%zu/%zu)", median(at), at.size(),
                      timelines[k].size());
      }
      std::printf(" %16s", cell);
    }
    std::printf("\n");
  }
}
constexpr const char* kKindNames[kKinds] = {"app, first start", "bare, first start",
                                            "app, warm start", "bare, warm start"};

struct Figures {
  double ms = 0, uiMiB = 0, treeMiB = 0, processes = 0, uiCpu = 0, webCpu = 0, treeCpu = 0;
};

Figures mediansOf(const std::vector<Start>& starts) {
  std::vector<double> ms, ui, tree, procs, uiCpu, webCpu, treeCpu;
  for (const Start& s : starts) {
    uiCpu.push_back(s.uiCpuMs);
    webCpu.push_back(s.webCpuMs);
    treeCpu.push_back(s.treeCpuMs);
    ms.push_back(s.seconds * 1000);
    ui.push_back(s.uiPeakKiB / 1024.0);
    tree.push_back(s.treePeakKiB / 1024.0);
    procs.push_back(s.processes);
  }
  return {median(ms),    median(ui),     median(tree),   median(procs),
          median(uiCpu), median(webCpu), median(treeCpu)};
}

// One table: first and warm start, app against bare, medians of `starts`.
void printTable(const char* title, const std::vector<Start> (&starts)[kKinds]) {
  const Figures f[kKinds] = {mediansOf(starts[kAppFirst]), mediansOf(starts[kBareFirst]),
                             mediansOf(starts[kAppWarm]), mediansOf(starts[kBareWarm])};
  std::printf("\n%s (medians of %zu starts of each kind):\n", title, starts[kAppFirst].size());
  std::printf("%-40s %24s   %24s\n", "", "first start", "warm start");
  std::printf("%-40s %8s %8s %7s   %8s %8s %7s\n", "", "app", "bare", "ratio", "app", "bare",
              "ratio");
  auto row = [&](const char* label, double Figures::* field) {
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("%-40s %8.1f %8.1f %6.3fx   %8.1f %8.1f %6.3fx\n", label, f[kAppFirst].*field,
                f[kBareFirst].*field, ratio(f[kAppFirst].*field, f[kBareFirst].*field),
                f[kAppWarm].*field, f[kBareWarm].*field,
                ratio(f[kAppWarm].*field, f[kBareWarm].*field));
  };
  row("start to first home-page load (ms)", &Figures::ms);
  row("peak RSS (VmHWM), UI process (MiB)", &Figures::uiMiB);
  row("sum of VmHWM, all processes (MiB)", &Figures::treeMiB);
  row("processes in the tree", &Figures::processes);
  row("CPU time, UI process (ms)", &Figures::uiCpu);
  row("CPU time, web process (ms)", &Figures::webCpu);
  row("CPU time, all processes (ms)", &Figures::treeCpu);
  std::fflush(stdout);
}

int positiveArgument(const char* name, const char* text, int most) {
  const int value = std::atoi(text);
  if (value < 1 || value > most) {
    std::fprintf(stderr, "startup_bench: %s takes 1 to %d\n", name, most);
    std::exit(2);
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3, startsPerRun = 9;
  bool timeline = false;
  unsigned seed = std::random_device{}();
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--runs") == 0 && hasValue) {
      runs = positiveArgument("--runs", argv[++i], 10);
    } else if (std::strcmp(argv[i], "--starts") == 0 && hasValue) {
      startsPerRun = positiveArgument("--starts", argv[++i], 20);
    } else if (std::strcmp(argv[i], "--seed") == 0 && hasValue) {
      seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--timeline") == 0) {
      timeline = true;
    } else {
      std::fprintf(stderr,
                   "usage: startup_bench [--runs N] [--starts N] [--seed N] [--timeline]\n");
      return 2;
    }
  }
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "startup_bench needs a display: xvfb-run -a dbus-run-session -- %s\n",
                 argv[0]);
    return 2;
  }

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
  std::printf("%d runs of %d starts of each kind, interleaved at random (seed %u)\n", runs,
              startsPerRun, seed);

  // A warm start uses the folder of the previous warm start of its kind; one start that is not
  // measured warms each folder before the first run.
  const std::string appWarm = freshDir("app-warm"), bareWarm = freshDir("bare-warm");
  bool ok = startApp(appWarm).ok && startBare(bareWarm).ok;
  if (!ok) std::fprintf(stderr, "startup_bench: the warming starts failed\n");

  std::mt19937 random(seed);
  std::vector<Start> all[kKinds];
  Timelines timelines[kKinds];
  for (int run = 1; ok && run <= runs; ++run) {
    std::vector<Kind> order;
    for (int k = 0; k < kKinds; ++k) order.insert(order.end(), startsPerRun, Kind(k));
    std::shuffle(order.begin(), order.end(), random);
    std::vector<Start> starts[kKinds];
    for (Kind kind : order) {
      const bool app = kind == kAppFirst || kind == kAppWarm;
      const bool warm = kind == kAppWarm || kind == kBareWarm;
      const std::string data = warm ? (app ? appWarm : bareWarm) : freshDir(app ? "app" : "bare");
      Start start = app ? startApp(data) : startBare(data);
      if (!warm) std::filesystem::remove_all(data);
      if (!start.ok) {
        std::fprintf(stderr, "startup_bench: %s failed: %s\n", kKindNames[kind],
                     start.error.c_str());
        ok = false;
        break;
      }
      timelines[kind].push_back(start.milestones);
      starts[kind].push_back(start);
      all[kind].push_back(start);
    }
    if (ok) printTable(("Run " + std::to_string(run)).c_str(), starts);
  }
  stopSimulator();
  std::filesystem::remove_all(g_setup.root);
  if (!ok) return 1;
  printTable("All runs", all);
  if (timeline) printTimelines(timelines);
  return 0;
}
