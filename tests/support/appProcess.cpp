#include "support/appProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace corva::test {

namespace {
using Clock = std::chrono::steady_clock;

// The environment of this process with `extra` ("NAME=value") set over it.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
      return x.rfind(name, 0) == 0;
    });
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& logPath,
            const std::vector<std::string>& extraEnv) {
  // Everything the child needs is made before fork(): a threaded parent's child may not allocate.
  const std::vector<std::string> envStrings = environmentWith(extraEnv);
  std::vector<char*> args, env;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : envStrings) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (!logPath.empty()) {
    int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
  }
  execve(args[0], args.data(), env.data());
  _exit(127);
}

std::optional<int> waitPid(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return 128 + WTERMSIG(status);
    }
    if (r < 0 || Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
}  // namespace

AppProcess::AppProcess(Config config) : m_config(std::move(config)) {
  m_socket = m_config.dataDir + ".sock";
  if (m_config.logPath.empty()) m_config.logPath = m_config.dataDir + ".log";
}

AppProcess::~AppProcess() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    waitPid(m_pid, std::chrono::seconds(5));
  }
}

bool AppProcess::start(std::chrono::milliseconds timeout) {
  std::vector<std::string> argv{m_config.binary, "--data-dir", m_config.dataDir, "--automation",
                                m_socket};
  if (!m_config.store.empty()) argv.insert(argv.end(), {"--store", m_config.store});
  if (!m_config.trustCert.empty()) argv.insert(argv.end(), {"--trust-cert", m_config.trustCert});
  // The simulator's push service, unless the test names one: tests never reach outside.
  if (!m_config.store.empty() && std::find(m_config.extraArgs.begin(), m_config.extraArgs.end(),
                                           "--push-service") == m_config.extraArgs.end()) {
    argv.insert(argv.end(), {"--push-service", m_config.store + "/pms/"});
  }
  argv.insert(argv.end(), m_config.extraArgs.begin(), m_config.extraArgs.end());
  m_pid = spawn(argv, m_config.logPath, m_config.env);
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (m_client.connect(m_socket)) return true;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::optional<nlohmann::json> AppProcess::send(const nlohmann::json& request,
                                               std::chrono::milliseconds timeout) {
  return m_client.send(request, timeout);
}

bool AppProcess::waitForHomePage(std::chrono::milliseconds timeout) {
  auto homeLoaded = [&] {
    auto answer = send({{"cmd", "eval"}, {"js", "location.pathname + ' ' + document.readyState"}});
    return answer && (*answer)["ok"] == true && (*answer)["value"] == "/estore/kr/ko complete";
  };
  waitFor(
      [&](const nlohmann::json& s) { return s["root"] == "UITabBarController" && homeLoaded(); },
      timeout);
  return homeLoaded();
}

nlohmann::json AppProcess::state() {
  auto answer = send({{"cmd", "state"}});
  return answer ? *answer : nlohmann::json();
}

nlohmann::json AppProcess::waitFor(const std::function<bool(const nlohmann::json&)>& predicate,
                                   std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  nlohmann::json last;
  do {
    last = state();
    if (last.is_object() && predicate(last)) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (Clock::now() < deadline);
  return last;
}

std::optional<int> AppProcess::wait(std::chrono::milliseconds timeout) {
  if (m_pid <= 0) return std::nullopt;
  auto status = waitPid(m_pid, timeout);
  if (status) m_pid = -1;
  return status;
}

void AppProcess::kill(int signal) {
  if (m_pid > 0) ::kill(m_pid, signal);
}

std::string AppProcess::log() const { return readFile(m_config.logPath); }

int runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  pid_t pid = spawn(argv, "", {});
  auto status = waitPid(pid, timeout);
  if (!status) {
    ::kill(pid, SIGKILL);
    waitPid(pid, std::chrono::seconds(5));
    return -1;
  }
  return *status;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string settingsFilePath(const std::string& dataDir) {
  return dataDir + "/Library/Preferences/com.corvatrade.corvamall.plist";
}

Dict readSettingsFile(const std::string& dataDir) {
  auto parsed = parsePlist(readFile(settingsFilePath(dataDir)));
  return parsed && parsed->dict() ? *parsed->dict() : Dict{};
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "corvamall-test-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  m_path = made ? made : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

}  // namespace corva::test
