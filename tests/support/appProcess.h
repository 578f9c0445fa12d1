// Runs the real corvamall binary as a child process and drives it through its automation
// socket. Test-only: blocking reads with deadlines.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/value.h"
#include "support/automationClient.h"

namespace corva::test {

class AppProcess {
 public:
  struct Config {
    std::string binary;
    std::string dataDir;
    std::string store;      // --store, "" for none
    std::string trustCert;  // --trust-cert, "" for none
    std::vector<std::string> extraArgs;
    std::string logPath;  // stdout+stderr of the app
    std::vector<std::string> env;  // "NAME=value", set over this process's environment
  };

  explicit AppProcess(Config config);
  ~AppProcess();  // kills the child if it is still running

  // Starts the app and waits until its automation socket answers.
  bool start(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // One request, one answer. Absent when the socket closed or the deadline passed.
  std::optional<nlohmann::json> send(const nlohmann::json& request,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(20));
  nlohmann::json state();
  // Waits until the container shows the store's home page, fully loaded; whether it does.
  bool waitForHomePage(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Polls `state` until `predicate` holds or the timeout passes; answers the last state.
  nlohmann::json waitFor(const std::function<bool(const nlohmann::json&)>& predicate,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for the child to end; its exit status, or absent on timeout (or when killed).
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void kill(int signal);
  pid_t pid() const { return m_pid; }
  std::string log() const;
  const std::string& socketPath() const { return m_socket; }

 private:
  Config m_config;
  std::string m_socket;
  pid_t m_pid = -1;
  AutomationClient m_client;
};

// Runs a command to its end (argv[0] is the program); answers the exit status.
int runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

// The whole content of a file; "" when it cannot be read.
std::string readFile(const std::string& path);
// The settings the app persisted in `dataDir` (empty when there are none, or unreadable).
Dict readSettingsFile(const std::string& dataDir);
std::string settingsFilePath(const std::string& dataDir);

// A fresh temporary folder, removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace corva::test
