// corvamall-store-sim: a loopback stand-in for the store's servers, for development and tests.
//
// Prints the HTTPS base URL on the first line of stdout and the beacon-service base URL on
// the second, then serves until SIGTERM or SIGINT.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "beaconApi.h"
#include "certs.h"
#include "connectorApi.h"
#include "controlApi.h"
#include "mobileSite.h"
#include "signInProvider.h"
#include "pushService.h"
#include "simServer.h"
#include "splashImages.h"
#include "storeApi.h"

namespace {

namespace fs = std::filesystem;

const char* const kUsage =
    "usage: corvamall-store-sim [--host 127.0.0.1] [--port N] [--beacon-port N] "
    "[--cert-dir DIR]\n"
    "  --host ADDR         loopback address to listen on (127.x.y.z), default 127.0.0.1\n"
    "  --port N            HTTPS port of the store, 0 for any free port (default 8443)\n"
    "  --beacon-port N     plain-HTTP port of the beacon service, 0 for any (default 0)\n"
    "  --cert-dir DIR      where ca.pem and the server certificate live\n"
    "                      (default $XDG_STATE_HOME/corvamall-store-sim)\n";

// beaconPort 0 means any free port; certDir stays empty until parseArguments fills in the default.
struct Arguments {
  storesim::SimOptions sim{.host = "127.0.0.1", .port = 8443, .beaconPort = 0};
  fs::path certDir;
};

// The whole text must be a decimal from 0 to 65535: "80x", "" and "-1" are rejected, and 0 is
// allowed.
std::optional<int> parsePort(const char* text) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 65535) return std::nullopt;
  return static_cast<int>(value);
}

fs::path defaultCertDir() {
  // Uses XDG_STATE_HOME when it is set and not empty, then $HOME/.local/state, and /tmp only when
  // HOME is also unset or empty.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) {
    return fs::path(state) / "corvamall-store-sim";
  }
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".local/state/corvamall-store-sim";
}

std::optional<Arguments> parseArguments(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    // --help prints the usage and exits 0 at once, wherever it appears.
    if (name == "--help" || name == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    // Every other option takes a value, so a final option with no value fails here before its name
    // is checked, even an unknown one.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "corvamall-store-sim: %s needs a value\n%s", name.c_str(), kUsage);
      return std::nullopt;
    }
    const char* value = argv[++i];
    if (name == "--host") {
      args.sim.host = value;
    } else if (name == "--port" || name == "--beacon-port") {
      std::optional<int> port = parsePort(value);
      if (!port) {
        std::fprintf(stderr, "corvamall-store-sim: bad port %s\n", value);
        return std::nullopt;
      }
      (name == "--port" ? args.sim.port : args.sim.beaconPort) = *port;
    } else if (name == "--cert-dir") {
      args.certDir = value;
    } else {
      std::fprintf(stderr, "corvamall-store-sim: unknown option %s\n%s", name.c_str(), kUsage);
      return std::nullopt;
    }
  }
  // The loopback check runs after every option is read, so the position of --host makes no
  // difference.
  if (!storesim::isLoopbackHost(args.sim.host)) {
    std::fprintf(stderr, "corvamall-store-sim: %s is not a loopback address (127.x.y.z)\n",
                 args.sim.host.c_str());
    return std::nullopt;
  }
  if (args.certDir.empty()) args.certDir = defaultCertDir();
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Arguments> args = parseArguments(argc, argv);
  // Exit status 2 means bad arguments; 1 means a runtime failure.
  if (!args) return 2;

  // A client that hangs up mid-answer must not kill the simulator.
  signal(SIGPIPE, SIG_IGN);
  // Block the stop signals in every thread; main waits for them below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // This must happen before any server thread starts, because new threads inherit the mask; the
  // stop signals then stay pending for sigwait below instead of reaching a worker thread.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::error_code ec;
  // The error is ignored here because prepareCertificates tries again and reports any failure;
  // chmod limits the directory, and the CA key in it, to the owner.
  fs::create_directories(args->certDir, ec);
  ::chmod(args->certDir.c_str(), 0700);
  std::string error;
  std::optional<storesim::ServerCertificate> certificate =
      storesim::prepareCertificates(args->certDir, error);
  if (!certificate) {
    std::fprintf(stderr, "corvamall-store-sim: %s\n", error.c_str());
    return 1;
  }

  // splashImages and server are declared before the routes and the push service; locals are
  // destroyed in reverse order, so both outlive what refers to them.
  storesim::SplashImages splashImages;
  storesim::SimServer server;
  storesim::addControlRoutes(server);
  storesim::addBeaconRoutes(server);
  storesim::addStoreApiRoutes(server, splashImages);
  storesim::addMobileSiteRoutes(server);
  storesim::addSignInProviderRoutes(server);
  storesim::addConnectorRoutes(server);
  storesim::PushService pushService;
  pushService.addRoutes(server);
  if (!server.start(args->sim, *certificate, error)) {
    std::fprintf(stderr, "corvamall-store-sim: %s\n", error.c_str());
    return 1;
  }

  // Prints three lines: the store URL, the beacon URL, and the store URL with /pms/ appended.
  std::printf("%s\n%s\n%s/pms/\n", server.storeUrl().c_str(), server.beaconUrl().c_str(),
              server.storeUrl().c_str());
  // stdout is fully buffered when it is a pipe, so flushing lets a parent process read the URLs at
  // once.
  std::fflush(stdout);
  std::fprintf(stderr, "corvamall-store-sim: CA certificate %s (%s)\n",
               certificate->caCertFile.c_str(), certificate->caReused ? "kept" : "new");

  int received = 0;
  // Blocks until SIGTERM or SIGINT arrives.
  sigwait(&stopSignals, &received);
  std::fprintf(stderr, "corvamall-store-sim: %s, stopping\n", strsignal(received));
  // The push service is shut down before the server stops.
  pushService.shutdown();
  server.stop();
  return 0;
}
