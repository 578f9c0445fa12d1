// Helpers for the storage tests: private temp folders, child processes, captured log lines.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/log.h"

extern char** environ;

namespace corva::testing {

// A fresh folder per test case, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/corvamall-storage-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data())) m_path = buffer.data();
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

inline mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

inline std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A started program; killed and reaped when it goes out of scope if it still runs.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    killAndWait();
    if (m_stdout >= 0) ::close(m_stdout);
  }

  // Runs argv[0] with its output on a pipe (readLine) and `input` fed to its stdin.
  // `env` replaces the environment when not empty.
  bool start(const std::vector<std::string>& argv, const std::string& input = "",
             const std::vector<std::string>& env = {}) {
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    if (::pipe2(in, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int rc = ::posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(),
                            env.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    if (rc != 0) {
      m_pid = -1;
      ::close(out[0]);
      ::close(in[1]);
      return false;
    }
    if (!input.empty()) {
      ssize_t ignored = ::write(in[1], input.data(), input.size());
      (void)ignored;
    }
    ::close(in[1]);
    m_stdout = out[0];
    return true;
  }

  // One line of the child's output; false at its end.
  bool readLine(std::string* line) {
    line->clear();
    char c;
    for (;;) {
      ssize_t n = ::read(m_stdout, &c, 1);
      if (n == 1 && c == '\n') return true;
      if (n == 1) {
        *line += c;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
  }

  // The exit status as waitpid reports it; -1 when nothing was running.
  int killAndWait(int signal = SIGKILL) {
    if (m_pid <= 0) return -1;
    ::kill(m_pid, signal);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    return status;
  }

  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_stdout = -1;
};

// Collects diag() lines for the life of the object.
class LogCapture {
 public:
  LogCapture() {
    setLogSink([this](const std::string& line) { m_lines.push_back(line); });
  }
  ~LogCapture() { setLogSink(nullptr); }
  bool contains(const std::string& text) const {
    for (const auto& line : m_lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  const std::vector<std::string>& lines() const { return m_lines; }

 private:
  std::vector<std::string> m_lines;
};

}  // namespace corva::testing
