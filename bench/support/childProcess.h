// Child processes of a benchmark: started with their output on one pipe, read line by line with
// a deadline, and collected again with every process they left behind. Header-only; for
// benchmarks that run the real app, which is this process's child.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corva::bench {

using Clock = std::chrono::steady_clock;

// A child with its stdout and stderr on one pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

inline Child spawn(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return {};
  }
  return {pid, fds[0]};
}

// `onLine`, when given, sees every line with the moment it arrived.
using LineObserver = std::function<void(const std::string& line, Clock::time_point at)>;

// Reads a pipe line by line across several waits: a line that arrives after the one waited for
// is kept for the next wait.
class LineReader {
 public:
  explicit LineReader(int fd) : m_fd(fd) {}

  // Reads until a line holds `marker` (answers when it came) or the deadline passes. An empty
  // marker holds in no line: it reads until the deadline, for `onLine`'s sake.
  std::optional<Clock::time_point> waitFor(const std::string& marker, Clock::time_point deadline,
                                           std::string& seen,
                                           const LineObserver& onLine = nullptr) {
    for (;;) {
      size_t nl;
      while ((nl = m_pending.find('\n')) != std::string::npos) {
        std::string line = m_pending.substr(0, nl);
        m_pending.erase(0, nl + 1);
        if (seen.size() < 64 * 1024) seen += line + "\n";
        if (onLine) onLine(line, m_arrived);
        if (!marker.empty() && line.find(marker) != std::string::npos) return m_arrived;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || m_ended) return std::nullopt;
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[8192];
      ssize_t n = read(m_fd, buf, sizeof buf);
      if (n <= 0) {  // the process closed its output: it ended
        m_ended = true;
        return std::nullopt;
      }
      m_arrived = Clock::now();
      m_pending.append(buf, static_cast<size_t>(n));
    }
  }
  // Whether the pipe reached its end (every writer closed it).
  bool ended() const { return m_ended; }

 private:
  int m_fd;
  bool m_ended = false;
  std::string m_pending;
  Clock::time_point m_arrived;
};

// Reads the pipe until a line holds `marker` (answers when it came) or the deadline passes.
// What follows that line in the same read is dropped.
inline std::optional<Clock::time_point> waitForLine(int fd, const std::string& marker,
                                                    Clock::time_point deadline, std::string& seen,
                                                    const LineObserver& onLine = nullptr) {
  LineReader reader(fd);
  return reader.waitFor(marker, deadline, seen, onLine);
}

// Parent of every process, from /proc/PID/stat.
inline std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    // pid (comm) state ppid ...; comm may hold blanks and parentheses.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    out[std::stoi(name)] = ppid;
  }
  return out;
}

// Children of this process (it is their subreaper) other than `except`.
inline std::vector<pid_t> childrenOfThisProcess(pid_t except) {
  std::vector<pid_t> out;
  for (const auto& [pid, ppid] : parents()) {
    if (ppid == getpid() && pid != except) out.push_back(pid);
  }
  return out;
}

// Ends `child` (SIGTERM, SIGKILL after `grace`), draining its output so that nothing blocks on a
// full pipe, then reaps every process it left behind: with PR_SET_CHILD_SUBREAPER set, they
// come back to this process. `keep` (e.g. a simulator) is left alone.
inline void endAndReap(Child& child, pid_t keep, Clock::duration grace) {
  const auto deadline = Clock::now() + grace;
  if (child.pid > 0) kill(child.pid, SIGTERM);
  int status = 0;
  bool reaped = child.pid <= 0;
  while (!reaped) {
    char buf[8192];
    pollfd p{child.out, POLLIN, 0};
    if (child.out >= 0 && poll(&p, 1, 20) > 0 && read(child.out, buf, sizeof buf) <= 0) {
      close(child.out);
      child.out = -1;
    }
    reaped = waitpid(child.pid, &status, WNOHANG) == child.pid;
    if (!reaped && Clock::now() > deadline) kill(child.pid, SIGKILL);
    if (child.out < 0 && !reaped) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (child.out >= 0) close(child.out);
  child = {};
  for (;;) {
    std::vector<pid_t> rest = childrenOfThisProcess(keep);
    if (rest.empty()) break;
    const bool late = Clock::now() > deadline;
    for (pid_t pid : rest) {
      if (late) kill(pid, SIGKILL);
      waitpid(pid, &status, late ? 0 : WNOHANG);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace corva::bench
