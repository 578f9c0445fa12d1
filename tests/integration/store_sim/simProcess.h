// Starts the real corvamall-store-sim for a test and stops it again, whatever happens.
#pragma once
#include <httplib.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace corva::test {

class SimProcess {
 public:
  // Starts the simulator with --port 0 and --cert-dir `certDir` (a fresh temporary folder,
  // removed again by the destructor, when empty). `extraArgs` go last.
  explicit SimProcess(std::vector<std::string> extraArgs = {}, std::filesystem::path certDir = {});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Whether both URL lines arrived; when not, `output()` holds what did.
  bool started() const { return started_; }
  pid_t pid() const { return pid_; }  // -1 once stopped
  const std::string& storeUrl() const { return storeUrl_; }    // https://127.0.0.1:PORT
  const std::string& beaconUrl() const { return beaconUrl_; }  // http://…/osd/bms_api/
  const std::string& output() const { return output_; }
  std::string host() const;
  int storePort() const;
  int beaconPort() const;
  std::string beaconBase() const;  // http://HOST:PORT, without the path
  const std::filesystem::path& certDir() const { return certDir_; }
  std::filesystem::path caFile() const { return certDir_ / "ca.pem"; }

  // Sends SIGTERM and waits (SIGKILL after a grace period). Returns the wait status,
  // or -1 when it was already stopped.
  int stop();
  // Waits for the process to end by itself; the wait status, or -1 after `seconds`.
  int waitForExit(int seconds);

  // The control paths, over the plain-HTTP port. Each fails the test on a transport error.
  nlohmann::json journal() const;
  void clearJournal() const;
  void setFault(const nlohmann::json& fault) const;
  void clearFaults() const;
  void setScenario(const nlohmann::json& members) const;
  void clearScenario() const;

  // A client of the HTTPS store server that trusts the simulator's CA and verifies it.
  std::unique_ptr<httplib::SSLClient> storeClient() const;

 private:
  pid_t pid_ = -1;
  bool started_ = false;
  bool ownsCertDir_ = false;
  std::string storeUrl_, beaconUrl_, output_;
  std::filesystem::path certDir_;
};

// Makes a fresh private folder under the temporary directory.
std::filesystem::path makeTempDir(const char* prefix);

}  // namespace corva::test
