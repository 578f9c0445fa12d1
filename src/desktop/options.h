// The desktop app's command line, with the environment's defaults for the store's addresses.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"

namespace corva {

struct Options {
  std::string dataDir;
  bool oneFolder = false;  // --data-dir: the logs and caches stay in it too
  Size screen{375, 667};
  std::string automationSocket;
  std::string store;            // --store / CORVAMALL_STORE
  std::string beacon;           // --beacon / CORVAMALL_BEACON
  std::string trustCert;        // --trust-cert / CORVAMALL_TRUST_CERT
  std::string signInProvider;   // --sign-in-provider / CORVAMALL_SIGN_IN_PROVIDER
  bool tabBar = false;          // --tab-bar: the container builds its native tab bar
  double safeAreaBottom = 0;    // --safe-area-bottom N: the screen's bottom inset
  bool gallery = false;         // --gallery: the native menus instead of the app
  int pageTimeoutSeconds = 60;  // --page-timeout (tests)
  std::string pushService;      // --push-service / CORVAMALL_PUSH_SERVICE
  std::string launchPush;       // --launch-push FILE: a push payload in the launch options
  bool recordLaunches = false;
  bool gapplicationService = false;  // started by D-Bus activation
  std::vector<std::string> urls;

  // Parses the command line; on error answers absent with the reason in *error.
  static std::optional<Options> parse(int argc, char** argv, std::string* error);
  static const char* usage();
};

}  // namespace corva
