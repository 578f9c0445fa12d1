/*
 * Parses the desktop app's command line into Options. It fills the defaults first (the data folder
 * from chooseDesktopFolders, the service addresses from CORVAMALL_* variables) and then walks argv
 * once, so flags override the environment. Options that take a value are found in kValueOptions
 * and checked by their apply function; bare switches are found in kSwitches. Anything else
 * starting with "--" is an error, and every other word is a URL. A relative data folder is made
 * absolute at the end.
 */
#include "desktop/options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "desktop/desktopFolders.h"
#include "desktop/gref.h"

namespace corva {

const char* Options::usage() {
  return "usage: corvamall [--data-dir DIR] [--screen WxH] [--automation SOCKET]\n"
         "                 [--store URL] [--beacon URL] [--trust-cert PEM] [--record-launches]\n"
         "                 [--sign-in-provider URL] [--tab-bar] [--safe-area-bottom N] "
         "[--gallery]\n"
         "                 [--page-timeout SECONDS] [--push-service URL] [--launch-push FILE]\n"
         "                 [URL...]\n";
}

namespace {

// An unset variable and an empty one both give the fallback, so CORVAMALL_STORE="" behaves as if
// it were unset.
std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// An option followed by its value; `apply` answers false when the value is out of range, and
// `error` then says what the option takes.
struct ValueOption {
  const char* name;
  bool (*apply)(const std::string& value, Options& o);
  const char* error;
};

// strtod must consume the whole text: "34" passes, but "34pt" is refused because *end is 'p'. The
// negated range test also refuses NaN, since NaN fails both comparisons.
bool setSafeAreaBottom(const std::string& s, Options& o) {
  char* end = nullptr;
  double inset = std::strtod(s.c_str(), &end);
  if (s.empty() || *end || !(inset >= 0 && inset <= 200)) return false;
  o.safeAreaBottom = inset;
  return true;
}

// "0" and "601" are out of range; "1.5" is refused because strtol stops at '.' and leaves *end
// non-zero.
bool setPageTimeout(const std::string& s, Options& o) {
  char* end = nullptr;
  long seconds = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end || seconds < 1 || seconds > 600) return false;
  o.pageTimeoutSeconds = static_cast<int>(seconds);
  return true;
}

// "375x667" reads as w=375, x='x', h=667. An uppercase 'X' or a space before the 'x' is refused
// because x must be exactly 'x'.
bool setScreen(const std::string& s, Options& o) {
  int w = 0, h = 0;
  char x = 0;
  if (std::sscanf(s.c_str(), "%d%c%d", &w, &x, &h) != 3 || x != 'x' || w < 200 || h < 200 ||
      w > 4000 || h > 4000) {
    return false;
  }
  o.screen = {static_cast<double>(w), static_cast<double>(h)};
  return true;
}

// One instance per string field through a member pointer; it never refuses a value, so its error
// text stays null.
template <std::string Options::*field>
bool setText(const std::string& s, Options& o) {
  o.*field = s;
  return true;
}

// An entry with a null error is one whose apply always answers true, so parse never reads that
// null.
constexpr ValueOption kValueOptions[] = {
    {"--data-dir",
     [](const std::string& s, Options& o) {
       // Besides the folder, this sets oneFolder, which per Options keeps the logs and caches in
       // it too.
       o.dataDir = s;
       o.oneFolder = true;
       return true;
     },
     nullptr},
    {"--automation", &setText<&Options::automationSocket>, nullptr},
    {"--store", &setText<&Options::store>, nullptr},
    {"--beacon", &setText<&Options::beacon>, nullptr},
    {"--push-service", &setText<&Options::pushService>, nullptr},
    {"--launch-push", &setText<&Options::launchPush>, nullptr},
    {"--trust-cert", &setText<&Options::trustCert>, nullptr},
    {"--sign-in-provider", &setText<&Options::signInProvider>, nullptr},
    {"--safe-area-bottom", &setSafeAreaBottom,
     "--safe-area-bottom takes points from 0 to 200, for example 34"},
    {"--page-timeout", &setPageTimeout, "--page-timeout takes whole seconds from 1 to 600"},
    {"--screen", &setScreen, "--screen takes WxH, for example 375x667"},
};

// Switches take no value and only ever set their field to true, so repeating one has no further
// effect.
constexpr std::pair<const char*, bool Options::*> kSwitches[] = {
    {"--gapplication-service", &Options::gapplicationService},
    {"--record-launches", &Options::recordLaunches},
    {"--tab-bar", &Options::tabBar},
    {"--gallery", &Options::gallery},
};

}  // namespace

std::optional<Options> Options::parse(int argc, char** argv, std::string* error) {
  Options o;
  // No override is passed, so the data folder here is the environment's default.
  o.dataDir = chooseDesktopFolders(std::nullopt, processEnvironment()).data;
  o.store = envOr("CORVAMALL_STORE", "");
  o.trustCert = envOr("CORVAMALL_TRUST_CERT", "");
  o.beacon = envOr("CORVAMALL_BEACON", "");
  o.signInProvider = envOr("CORVAMALL_SIGN_IN_PROVIDER", "");
  o.pushService = envOr("CORVAMALL_PUSH_SERVICE", "");
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The error text "help" marks this case apart from real mistakes, which carry a sentence.
    if (arg == "--help" || arg == "-h") {
      *error = "help";
      return std::nullopt;
    }
    auto valueOption = std::find_if(std::begin(kValueOptions), std::end(kValueOptions),
                                    [&](const ValueOption& v) { return arg == v.name; });
    if (valueOption != std::end(kValueOptions)) {
      // A value option given as the last word has no value to take.
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return std::nullopt;
      }
      // The next word is taken as the value whatever it looks like: "--store --tab-bar" sets store
      // to "--tab-bar". If the same option appears twice, the last value wins.
      if (!valueOption->apply(argv[++i], o)) {
        *error = valueOption->error;
        return std::nullopt;
      }
      continue;
    }
    auto toggle = std::find_if(std::begin(kSwitches), std::end(kSwitches),
                               [&](const auto& s) { return arg == s.first; });
    if (toggle != std::end(kSwitches)) {
      o.*(toggle->second) = true;
    } else if (arg.rfind("--", 0) == 0) {
      *error = "unknown option " + arg;
      return std::nullopt;
    } else {
      o.urls.push_back(arg);
    }
  }
  // With no base given, g_canonicalize_filename resolves against the current directory; an empty
  // dataDir becomes that directory itself.
  if (o.dataDir.empty() || o.dataDir[0] != '/') {
    GCharPtr absolute(g_canonicalize_filename(o.dataDir.c_str(), nullptr));
    o.dataDir = absolute.get();
  }
  return o;
}

}  // namespace corva
