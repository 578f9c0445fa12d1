/*
 * Runs the simulator's two httplib servers, an HTTPS store and a plain-HTTP beacon, both bound
 * only to an IPv4 loopback host, and sends every request of either server into one handler.
 * configure() registers a catch-all handler for each method, so every request reaches handle().
 * Control paths go straight to route(). Other requests are journaled, and then the fault taken for
 * their path may delay, drop or replace the answer before route() scans the shared table. stop()
 * sets the stopping flag first so requests waiting in pause() return at once, then stops both
 * servers and joins their listener threads.
 */
#include "simServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

namespace storesim {
namespace {

// Enough workers that delayed requests never starve the control paths.
constexpr size_t kWorkerThreads = 64;

// rfind starting at position 0 can only match at 0, so this never scans the rest of the text.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Gives the port in host byte order for IPv4 and IPv6; any other family gives -1, which no real
// port equals.
int portOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return -1;
}

// The socket of a plain-HTTP request: the one whose two ports are the request's.
int findSocket(int localPort, int remotePort) {
  // Walks the process's own descriptors through /proc, which makes this Linux-specific.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    // Entries such as "." and ".." fail the number check, and the directory's own descriptor is
    // skipped.
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    struct stat info {};
    if (fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t localSize = sizeof local, peerSize = sizeof peer;
    // Listening or unconnected sockets fail getpeername and are passed over.
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
      continue;
    }
    // For example, a request from client port 51234 to server port 8080 is found as local 8080 and
    // peer 51234; the first match wins.
    if (portOf(local) == localPort && portOf(peer) == remotePort) {
      found = static_cast<int>(fd);
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

bool isLoopbackHost(const std::string& host) {
  in_addr address{};
  // Accepts only dotted IPv4 text, so "localhost" or "::1" return false.
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

void dropConnection(const httplib::Request& request) {
  int fd =
      request.ssl ? SSL_get_fd(request.ssl) : findSocket(request.local_port, request.remote_port);
  // shutdown, not close: the server still owns the descriptor and closes it itself.
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

void answerJson(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  // error_handler_t::replace puts replacement characters in place of invalid UTF-8 instead of
  // letting dump() throw.
  response.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                       "application/json; charset=utf-8");
}

SimServer::SimServer() = default;

SimServer::~SimServer() { stop(); }

void SimServer::addRoute(unsigned sites, const std::string& method, const std::string& pathPattern,
                         RouteHandler handler) {
  // The regex is compiled once here, and route() tries routes in the order they were added.
  routes_.push_back({sites, method, std::regex(pathPattern), std::move(handler)});
}

void SimServer::configure(httplib::Server& server, Site site) {
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  server.set_read_timeout(30, 0);
  // Answers leave at once, as a real service's do: otherwise the second piece of an answer waits
  // for the client's delayed ACK of the first (40 ms on loopback).
  server.set_tcp_nodelay(true);
  // Catch-all handlers rather than a pre-routing hook: only handlers see the request body.
  auto handler = [this, site](const httplib::Request& request, httplib::Response& response) {
    // The site is captured so that the one shared route table can be filtered per server.
    handle(site, request, response);
  };
  const std::string any = ".*";
  server.Get(any, handler);
  server.Post(any, handler);
  server.Put(any, handler);
  server.Patch(any, handler);
  server.Delete(any, handler);
  server.Options(any, handler);
}

bool SimServer::start(const SimOptions& options, const ServerCertificate& certificate,
                      std::string& error) {
  // The check runs before any socket exists, so a non-loopback host never gets a listener.
  if (!isLoopbackHost(options.host)) {
    error = "refusing to listen on " + options.host + ": only loopback addresses (127.x.y.z)";
    return false;
  }
  host_ = options.host;
  store_ = std::make_unique<httplib::SSLServer>(certificate.serverCertFile.c_str(),
                                                certificate.serverKeyFile.c_str());
  if (!store_->is_valid()) {
    error = "cannot load the server certificate from " + certificate.serverCertFile.string();
    return false;
  }
  beacon_ = std::make_unique<httplib::Server>();
  configure(*store_, kStoreSite);
  configure(*beacon_, kBeaconSite);

  auto bind = [&](httplib::Server& server, int port) {
    // Port 0 lets the system pick a free port, and bind_to_any_port returns the chosen one. A
    // fixed port gives itself or -1, so either path yields a value of 0 or less on failure.
    if (port == 0) return server.bind_to_any_port(host_);
    return server.bind_to_port(host_, port) ? port : -1;
  };
  storePort_ = bind(*store_, options.port);
  beaconPort_ = bind(*beacon_, options.beaconPort);
  if (storePort_ <= 0 || beaconPort_ <= 0) {
    // The store's port is reported when both binds failed.
    error = "cannot listen on " + host_ + " port " +
            std::to_string(storePort_ <= 0 ? options.port : options.beaconPort);
    return false;
  }
  // listen_after_bind blocks, so each accept loop runs on its own thread, and stop() joins it.
  threads_.emplace_back([this] { store_->listen_after_bind(); });
  threads_.emplace_back([this] { beacon_->listen_after_bind(); });
  // stop() only reaches a server that is already in its accept loop; wait until both are.
  for (int i = 0; i < 5000 && !(store_->is_running() && beacon_->is_running()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!store_->is_running() || !beacon_->is_running()) {
    error = "the servers did not start";
    return false;
  }
  return true;
}

void SimServer::stop() {
  {
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
  }
  stopCondition_.notify_all();
  if (store_) store_->stop();
  if (beacon_) beacon_->stop();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
}

std::string SimServer::storeUrl() const {
  return "https://" + host_ + ":" + std::to_string(storePort_);
}

std::string SimServer::beaconUrl() const {
  return "http://" + host_ + ":" + std::to_string(beaconPort_) + "/osd/bms_api/";
}

bool SimServer::pause(long ms) {
  std::unique_lock lock(stopMutex_);
  // The predicate form returns true when stopping_ was set, so negating it gives true only when
  // the whole time elapsed. Because stopping_ is never reset, any pause after stop() returns false
  // at once.
  return !stopCondition_.wait_for(lock, std::chrono::milliseconds(ms),
                                  [this] { return stopping_; });
}

void SimServer::handle(Site site, const httplib::Request& request, httplib::Response& response) {
  // Control requests skip both the journal and the faults.
  if (startsWith(request.path, kControlPrefix)) {
    route(site, request, response);
    return;
  }
  journal_.record(request, site == kStoreSite ? "https" : "http");
  std::optional<Fault> fault = faults_.take(request.path);
  // A delay cut short by stop() answers 503 and never reaches a route.
  if (fault && fault->delayMs > 0 && !pause(fault->delayMs)) {
    response.status = 503;  // shutting down
    return;
  }
  if (fault && fault->drop) {
    dropConnection(request);
    response.status = 500;  // never reaches the client
    return;
  }
  if (fault && fault->answers()) {
    // A fault that answers by itself defaults to status 200 and an empty body.
    response.status = fault->status.value_or(200);
    response.set_content(fault->body.value_or(""), fault->contentType.c_str());
  } else {
    route(site, request, response);
  }
  if (fault) {
    // Fault headers are added after the answer is built, whether the fault or a route produced it.
    for (const auto& [name, value] : fault->headers) response.set_header(name, value);
  }
}

void SimServer::route(Site site, const httplib::Request& request, httplib::Response& response) {
  for (const Route& candidate : routes_) {
    // sites is a bit mask: kBothSites (3) & kStoreSite (1) is nonzero, so such a route serves both
    // servers.
    if (!(candidate.sites & site) || candidate.method != request.method) continue;
    std::smatch match;
    // regex_match needs the whole path to match, so the pattern "/a" does not answer "/a/b".
    if (std::regex_match(request.path, match, candidate.pattern)) {
      // Status is preset to 200, so handlers only need to set it for other outcomes.
      response.status = 200;
      candidate.handler(request, match, response);
      return;
    }
  }
  answerJson(response, 404, {{"error", "no such path"}, {"path", request.path}});
}

}  // namespace storesim
