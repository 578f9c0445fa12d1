/*
 * Launches the simulator binary as a child process and reads its standard output through a pipe
 * until it has printed two lines: the store URL, then the beacon URL. Those two strings are the
 * only source for host(), the ports and beaconBase(). Each control method opens its own plain-HTTP
 * client on the beacon port, and storeClient() opens an HTTPS client that checks the CA file in
 * the cert directory. The pid stays stored until waitForExit() or stop() reaps the child; the
 * destructor stops it and removes a cert folder it created itself. Failures are reported through
 * ADD_FAILURE, so the helpers must run inside a gtest test.
 */
#include "simProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace corva::test {
namespace {

// Upper bound on waiting for both URL lines; a child that exits early ends the wait sooner,
// through end of file on the pipe.
constexpr auto kStartTimeout = std::chrono::seconds(20);
// Seconds that stop() gives the simulator to exit after SIGTERM before it falls back to SIGKILL.
constexpr int kStopGraceSeconds = 10;

int portAfterColon(const std::string& url) {
  size_t scheme = url.find("://");
  size_t colon = url.find(':', scheme == std::string::npos ? 0 : scheme + 3);
  return colon == std::string::npos ? -1 : std::atoi(url.c_str() + colon + 1);
}

}  // namespace

// mkdtemp replaces the six trailing X's in place and creates the folder; on failure an empty path
// is returned.
std::filesystem::path makeTempDir(const char* prefix) {
  std::filesystem::path pattern =
      std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX");
  std::string text = pattern.string();
  if (!mkdtemp(text.data())) return {};
  return text;
}

SimProcess::SimProcess(std::vector<std::string> extraArgs, std::filesystem::path certDir)
    : certDir_(std::move(certDir)) {
  if (certDir_.empty()) {
    certDir_ = makeTempDir("store-sim-certs");
    ownsCertDir_ = true;
  }
  // --port 0 lets the simulator pick free ports, which is why they are read back from its output.
  // The argv pointers point into args, which lives until execv.
  std::vector<std::string> args = {STORE_SIM_PATH, "--port", "0", "--cert-dir", certDir_.string()};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  // O_CLOEXEC keeps both pipe ends out of the executed program, while dup2 gives the child a
  // stdout copy without that flag. If pipe2 fails, pid_ stays -1 and started() stays false.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // The simulator dies with the test process, even when the test crashes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Covers a parent that died before prctl took effect: the child would already have been
    // reparented and would never receive the death signal.
    if (getppid() != parent) _exit(127);
    dup2(pipeFds[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent closes its write end so that read sees end of file once the child exits, instead of
  // blocking until the deadline.
  close(pipeFds[1]);
  if (pid_ < 0) {
    close(pipeFds[0]);
    return;
  }

  // Read the two URL lines, bounded by a deadline.
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::count(output_.begin(), output_.end(), '\n') < 2) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{pipeFds[0], POLLIN, 0};
    // poll gets only the remaining milliseconds, so the whole wait stays within kStartTimeout. A
    // timeout, an error or end of file leaves whatever was read in output_ for diagnosis.
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[512];
    ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    output_.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  // Only the first two lines are used and anything after them is ignored; with fewer than two
  // newlines the URLs stay empty and started() stays false.
  size_t first = output_.find('\n');
  size_t second = first == std::string::npos ? first : output_.find('\n', first + 1);
  if (second != std::string::npos) {
    storeUrl_ = output_.substr(0, first);
    beaconUrl_ = output_.substr(first + 1, second - first - 1);
    started_ = true;
  }
}

// stop() comes first so the simulator no longer uses the folder; the error_code overload keeps
// remove_all from throwing inside a destructor.
SimProcess::~SimProcess() {
  stop();
  if (ownsCertDir_) {
    std::error_code ignored;
    std::filesystem::remove_all(certDir_, ignored);
  }
}

std::string SimProcess::host() const {
  size_t begin = storeUrl_.find("://");
  if (begin == std::string::npos) return {};
  begin += 3;
  return storeUrl_.substr(begin, storeUrl_.find(':', begin) - begin);
}

int SimProcess::storePort() const { return portAfterColon(storeUrl_); }
int SimProcess::beaconPort() const { return portAfterColon(beaconUrl_); }
std::string SimProcess::beaconBase() const {
  return "http://" + host() + ":" + std::to_string(beaconPort());
}

int SimProcess::waitForExit(int seconds) {
  if (pid_ <= 0) return -1;
  // Checks every 20 ms, so seconds * 50 rounds add up to about `seconds`; WNOHANG keeps each check
  // from blocking. Reaping sets pid_ to -1, so later calls and stop() do nothing.
  for (int i = 0; i < seconds * 50; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

int SimProcess::stop() {
  if (pid_ <= 0) return -1;
  pid_t pid = pid_;
  kill(pid, SIGTERM);
  int status = waitForExit(kStopGraceSeconds);
  // A positive pid_ means the child was not reaped during the grace period. The blocking waitpid
  // after SIGKILL reaps it, and the test is marked failed.
  if (status == -1 && pid_ > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid_ = -1;
    ADD_FAILURE() << "the simulator ignored SIGTERM";
  }
  return status;
}

nlohmann::json SimProcess::journal() const {
  // Each control call builds a new client; on failure it returns an empty array, so the caller
  // keeps running after the non-fatal failure.
  httplib::Client client(beaconBase());
  auto result = client.Get("/__sim/requests");
  if (!result || result->status != 200) {
    ADD_FAILURE() << "cannot read the journal";
    return nlohmann::json::array();
  }
  return nlohmann::json::parse(result->body);
}

void SimProcess::clearJournal() const {
  httplib::Client client(beaconBase());
  auto result = client.Delete("/__sim/requests");
  if (!result || result->status != 200) ADD_FAILURE() << "cannot clear the journal";
}

void SimProcess::setFault(const nlohmann::json& fault) const {
  httplib::Client client(beaconBase());
  auto result = client.Post("/__sim/faults", fault.dump(), "application/json");
  if (!result || result->status != 200) {
    // Shows the simulator's reply body, or the transport error text when no reply came, to explain
    // why the fault was refused.
    ADD_FAILURE() << "fault not taken: " << fault.dump() << " "
                  << (result ? result->body : httplib::to_string(result.error()));
  }
}

void SimProcess::clearFaults() const {
  httplib::Client client(beaconBase());
  auto result = client.Delete("/__sim/faults");
  if (!result || result->status != 200) ADD_FAILURE() << "cannot clear the faults";
}

void SimProcess::setScenario(const nlohmann::json& members) const {
  httplib::Client client(beaconBase());
  auto result = client.Post("/__sim/scenario", members.dump(), "application/json");
  if (!result || result->status != 200) ADD_FAILURE() << "scenario not taken: " << members.dump();
}

void SimProcess::clearScenario() const {
  httplib::Client client(beaconBase());
  auto result = client.Delete("/__sim/scenario");
  if (!result || result->status != 200) ADD_FAILURE() << "cannot clear the scenario";
}

std::unique_ptr<httplib::SSLClient> SimProcess::storeClient() const {
  // A new client on each call, checking the server against ca.pem in the cert directory.
  auto client = std::make_unique<httplib::SSLClient>(host(), storePort());
  client->set_ca_cert_path(caFile().c_str());
  client->enable_server_certificate_verification(true);
  return client;
}

}  // namespace corva::test
