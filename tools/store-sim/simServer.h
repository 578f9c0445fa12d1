// The simulator's two servers (HTTPS store, plain-HTTP beacon service) and what they share:
// one route table, the request journal, the faults and the scenario.
//
// Every request passes through handle(): /__sim/ control requests go straight to their
// routes; every other request is journaled, then its path's fault (if any) is applied, then
// the first matching route answers (404 when none does).
#pragma once
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "certs.h"
#include "faults.h"
#include "journal.h"
#include "scenario.h"

namespace storesim {

// Which server a route is served on (a bit mask).
enum Site : unsigned { kStoreSite = 1, kBeaconSite = 2, kBothSites = 3 };

// `match` holds the path's regex groups.
using RouteHandler = std::function<void(const httplib::Request& request, const std::smatch& match,
                                        httplib::Response& response)>;

struct SimOptions {
  std::string host = "127.0.0.1";
  int port = 0;        // 0: any free port
  int beaconPort = 0;  // 0: any free port
};

// The control paths live under this prefix; they are neither journaled nor faulted.
inline constexpr const char* kControlPrefix = "/__sim/";

class SimServer {
 public:
  SimServer();
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Routes are added before start(); `pathPattern` must match the whole path.
  void addRoute(unsigned sites, const std::string& method, const std::string& pathPattern,
                RouteHandler handler);

  bool start(const SimOptions& options, const ServerCertificate& certificate, std::string& error);
  // Wakes delayed requests and stops both servers; safe to call twice.
  void stop();

  std::string storeUrl() const;   // https://HOST:PORT
  std::string beaconUrl() const;  // http://HOST:PORT/osd/bms_api/

  Journal& journal() { return journal_; }
  Faults& faults() { return faults_; }
  Scenario& scenario() { return scenario_; }
  // Waits `ms`, or less when the simulator stops; true when the full time passed.
  bool pause(long ms);

 private:
  struct Route {
    unsigned sites;
    std::string method;
    std::regex pattern;
    RouteHandler handler;
  };

  void configure(httplib::Server& server, Site site);
  void handle(Site site, const httplib::Request& request, httplib::Response& response);
  void route(Site site, const httplib::Request& request, httplib::Response& response);

  std::vector<Route> routes_;
  Journal journal_;
  Faults faults_;
  Scenario scenario_;

  std::string host_;
  int storePort_ = 0;
  int beaconPort_ = 0;
  std::unique_ptr<httplib::SSLServer> store_;
  std::unique_ptr<httplib::Server> beacon_;
  std::vector<std::thread> threads_;

  std::mutex stopMutex_;
  std::condition_variable stopCondition_;
  bool stopping_ = false;
};

// Whether `host` is an IPv4 loopback address (127.0.0.0/8).
bool isLoopbackHost(const std::string& host);

// Closes the request's connection without an answer.
void dropConnection(const httplib::Request& request);

// Sets a JSON answer.
void answerJson(httplib::Response& response, int status, const nlohmann::json& body);

}  // namespace storesim
